// SPDX-License-Identifier: MIT
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

// Per-iteration times of one repetition. The table uses their median: one preempted
// iteration moves a mean of a few microseconds a lot, a median hardly at all.
class Samples {
public:
    explicit Samples(benchmark::IterationCount count) { m_ns.reserve(std::size_t(count)); }

    void add(double ns) { m_ns.push_back(ns); }
    double medianUs() {
        if (m_ns.empty()) {
            return 0;
        }
        auto middle = m_ns.begin() + std::ptrdiff_t(m_ns.size() / 2);
        std::nth_element(m_ns.begin(), middle, m_ns.end());
        return *middle / 1e3;
    }
    // Sets the counter `name` to the median, in microseconds.
    void report(benchmark::State& state, const std::string& name = "median_us") {
        state.counters[name] = medianUs();
    }

private:
    std::vector<double> m_ns;
};
