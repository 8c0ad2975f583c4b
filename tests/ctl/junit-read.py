#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a JUnit XML file with junitparser, a reader independent of kerv-ctl's writer, and
prints what it found as one JSON object: each suite with its counts, properties and cases."""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped


def outcome(case):
    for result in case.result:
        if isinstance(result, Failure):
            return "FAIL", result.message
        if isinstance(result, Error):
            return "ERROR", result.message
        if isinstance(result, Skipped):
            return "SKIPPED", result.message
    return "PASS", None


xml = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        result, message = outcome(case)
        cases.append({"name": case.name, "classname": case.classname, "time": case.time,
                      "outcome": result, "message": message})
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "skipped": suite.skipped,
                   "properties": {p.name: p.value for p in suite.properties()},
                   "cases": cases})
json.dump({"suites": suites}, sys.stdout, ensure_ascii=False)
