// SPDX-License-Identifier: MIT
#include <QTest>
#include <cmath>
#include <limits>
#include <optional>

#include "protocol/convert.h"
#include "protocol/fields.h"

using namespace Module1;

using Opt = std::optional<double>;
// Checks the conversions between typed text, numbers and the small integers that go into a frame,
// comparing them with exact expected values. The larger tests come in pairs: a slot ending in
// _data fills a table, and Qt Test then runs the slot of the same name once per row, which fetches
// the columns by name. Refused input shows as an empty optional, which tests with an int column
// translate into one reserved number. Later tables build on earlier ones: first the two parsers,
// then rounding and narrowing, then the field conversions that combine them, and last the
// formatters, whose output is parsed again.
Q_DECLARE_METATYPE(Opt)
Q_DECLARE_METATYPE(Module1::Param)

namespace {
// The parsers return infinity for a number too large for a double. Refusing it is left to the
// rounding step: "1E400" parses, and RoundToByte and RoundToInt16 then fail.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a range check that only asks "too small or too large?"
// would let it through. Its row in rounding_data guards against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// It must stay outside the range of real results. The lowest of those in the tables is -32768, so
// -100000 cannot be mistaken for a converted value.
constexpr int fails = -100000;  // expected result column: the conversion fails
}  // namespace

// No init or cleanup is needed: the class has no data members, and each slot builds its own input.
class TestConvert : public QObject {
    Q_OBJECT
private slots:
    void parseLenient_data();
    void parseLenient();
    void parseStrict_data();
    void parseStrict();
    void rounding_data();
    void rounding();
    void narrowToByte();
    void stepAnglePath_data();
    void stepAnglePath();
    void stepAngleRoundTrip();
    void windowFields_data();
    void windowFields();
    void direction();
    void strictFields_data();
    void strictFields();
    void strictEveryHundredth();
    void formatReal_data();
    void formatReal();
    void formatDecimalAndHex();
};

// The rows fix the grammar of ParseLenient: blanks, tabs and line feeds vanish wherever they
// stand, then the whole remainder must be one number, either decimal or with an &H or &O prefix. A
// valid start followed by something else is refused, not cut short.
void TestConvert::parseLenient_data() {
    QTest::addColumn<QString>("text");
    // Nothing where the text holds no number, or more than one.
    QTest::addColumn<Opt>("value");
    // A row's cells must have exactly the type of their column, so refusals use this empty Opt
    // instead of std::nullopt, and numbers are wrapped as Opt(0.0) instead of a bare 0.0.
    const Opt none;

    QTest::newRow("empty") << "" << none;
    QTest::newRow("zero") << "0" << Opt(0.0);
    QTest::newRow("port name") << "COM3" << none;
    QTest::newRow("letters") << "abc" << none;
    QTest::newRow("trailing letters") << "12abc" << none;
    // Blanks go before the digits are joined, so " 1 600" becomes "1600". ParseStrict refuses such
    // an inner blank.
    QTest::newRow("blanks inside") << " 1 600" << Opt(1600.0);
    QTest::newRow("tab and line feed") << "\t1\n6 0\t0\n" << Opt(1600.0);
    QTest::newRow("group separator") << "1,600" << none;
    QTest::newRow("minus") << "-5" << Opt(-5.0);
    QTest::newRow("minus blank") << "- 5" << Opt(-5.0);
    QTest::newRow("plus") << "+5" << Opt(5.0);
    QTest::newRow("plus period") << "+.5" << Opt(0.5);
    QTest::newRow("blank after") << "12 " << Opt(12.0);
    // Carriage return is not among the characters dropped, unlike the tab and line feed above, so
    // text ending in one is refused.
    QTest::newRow("carriage return after") << "12\r" << none;
    QTest::newRow("letters after a blank") << "12 abc" << none;
    QTest::newRow("second period") << "1.2.3" << none;
    QTest::newRow("a version number") << "1.8.1" << none;
    QTest::newRow("leading period") << ".5" << Opt(0.5);
    QTest::newRow("trailing period") << "5." << Opt(5.0);
    QTest::newRow("negative fraction") << "-.25" << Opt(-0.25);
    QTest::newRow("lone sign") << "-" << none;
    QTest::newRow("lone period") << "." << none;
    QTest::newRow("two signs") << "+-5" << none;
    QTest::newRow("exponent") << "1E3" << Opt(1000.0);
    QTest::newRow("lower exponent") << "2.5e-2" << Opt(0.025);
    QTest::newRow("exponent plus") << "1e+2" << Opt(100.0);
    QTest::newRow("letter after exponent") << "1e+2x" << none;
    QTest::newRow("exponent no digits") << "1E" << none;
    QTest::newRow("exponent sign no digits") << "1E+" << none;
    QTest::newRow("exponent letter only") << "E5" << none;
    // Overflow still counts as a number here. Returning nothing would mix up "too large" with "not
    // a number".
    QTest::newRow("exponent overflows") << "1E400" << Opt(kInf);
    QTest::newRow("negative overflow") << "-1E400" << Opt(-kInf);
    QTest::newRow("exponent underflows") << "1E-400" << Opt(0.0);
    // 1E-320 is below the normal doubles but above the smallest subnormal, about 4.9E-324. It must
    // keep its value and not collapse to zero as 1E-400 does.
    QTest::newRow("subnormal") << "1E-320" << Opt(1E-320);
    QTest::newRow("digits overflow") << "1" + QString(400, QLatin1Char('0')) << Opt(kInf);
    QTest::newRow("fraction underflows") << "0." + QString(400, QLatin1Char('0')) + "1" << Opt(0.0);
    // The digits alone mean 1E-401, which is zero as a double. Only when digits and exponent are
    // combined before conversion does 1E-401 times 1E450 give 1E49.
    QTest::newRow("exponent lifts small fraction")
        << "0." + QString(400, QLatin1Char('0')) + "1E450" << Opt(1E49);
    // The mirror case: the digits alone are 1E400, already infinite, yet with E-390 the number is
    // 1E10.
    QTest::newRow("exponent lowers large digits")
        << "1" + QString(400, QLatin1Char('0')) + "E-390" << Opt(1E10);
    // Twenty nines do not fit a 64-bit integer. The exponent has to saturate, because a wrapped
    // one could turn a huge number into a tiny one.
    QTest::newRow("huge exponent") << "1E99999999999999999999" << Opt(kInf);
    QTest::newRow("huge negative exponent") << ".1E-99999999999999999999" << Opt(0.0);
    // The exponent is the largest signed 64-bit value. Writing 10 as 1E1 and adding that 1 to the
    // exponent would overflow, so the arithmetic on it needs a margin.
    QTest::newRow("largest exponent, digits before the point")
        << "10E9223372036854775807" << Opt(kInf);
    // Here .01 is 1E-2, and taking 2 from -9223372036854775807 goes below the smallest signed
    // 64-bit value.
    QTest::newRow("smallest exponent, zeros after the point")
        << ".01E-9223372036854775807" << Opt(0.0);
    // QChar::isDigit accepts these Unicode digits as well, so a parser relying on it would pass
    // them. Only ASCII 0 to 9 may count.
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << none;
    QTest::newRow("full-width digit after") << QString::fromUtf8("3４") << none;
    QTest::newRow("nearest double") << "0.1" << Opt(0.1);
    // The text is 2^53 + 1, halfway between two doubles. The tie goes to the even one, 2^53, or
    // 9007199254740992.
    QTest::newRow("long mantissa") << "9007199254740993" << Opt(9007199254740992.0);
    // Infinity comes from overflowing digits only. The spelled word, which the C library's strtod
    // would take, is refused.
    QTest::newRow("no inf word") << "inf" << none;
    QTest::newRow("no C hex") << "0x10" << none;

    QTest::newRow("hex FF") << "&HFF" << Opt(255.0);
    // Hexadecimal values that fit 16 bits are read as signed: FFFF is -1 and 8000 is -32768, while
    // 7FFF keeps its top bit clear and stays 32767.
    QTest::newRow("hex FFFF") << "&HFFFF" << Opt(-1.0);
    QTest::newRow("hex 8000") << "&H8000" << Opt(-32768.0);
    QTest::newRow("hex 7FFF") << "&H7FFF" << Opt(32767.0);
    QTest::newRow("hex lower case") << "&h1f" << Opt(31.0);
    QTest::newRow("hex blanks") << "& H 1 F" << Opt(31.0);
    QTest::newRow("hex, then a letter") << "&H1G" << none;
    QTest::newRow("hex no digits") << "&H" << none;
    // The width follows the value and not the count of digits: with its zeros ignored this is FFFF
    // again, hence -1.
    QTest::newRow("hex leading zeros") << "&H0000FFFF" << Opt(-1.0);
    // One past 16 bits, so the signed reading moves to 32 bits, where 10000 is a plain 65536.
    QTest::newRow("hex 10000") << "&H10000" << Opt(65536.0);
    QTest::newRow("hex 32-bit") << "&HFFFFFFFF" << Opt(-1.0);
    QTest::newRow("hex 32-bit high") << "&H80000000" << Opt(-2147483648.0);
    // Beyond 32 bits there is no signed reading left: this is 2^32, and sixteen F digits below
    // give a large positive number instead of -1.
    QTest::newRow("hex 33-bit") << "&H100000000" << Opt(4294967296.0);
    // The value 2^64 - 1 has more bits than a double can hold and rounds up to 2^64.
    QTest::newRow("hex 64-bit") << "&HFFFFFFFFFFFFFFFF" << Opt(18446744073709551616.0);
    QTest::newRow("hex 68-bit") << "&H100000000000000001" << Opt(295147905179352825856.0);
    // Three hundred F digits come to nearly 2^1200, above the double limit near 2^1024, so
    // hexadecimal overflows to infinity just as decimal does.
    QTest::newRow("hex beyond doubles") << "&H" + QString(300, QLatin1Char('F')) << Opt(kInf);
    QTest::newRow("octal 177") << "&O177" << Opt(127.0);
    // Octal follows the same signed rule: 177777 is 65535, the 16-bit pattern of -1. The 32-bit
    // row below gives -1 too, and 40000000000, which is 2^32, is positive.
    QTest::newRow("octal 16-bit") << "&O177777" << Opt(-1.0);
    QTest::newRow("octal lower case") << "&o17" << Opt(15.0);
    QTest::newRow("octal, then an 8") << "&O78" << none;
    QTest::newRow("octal 32-bit") << "&O37777777777" << Opt(-1.0);
    QTest::newRow("octal above 32-bit") << "&O40000000000" << Opt(4294967296.0);
    // The top bit of 64 is set here, so a signed 64-bit reading would come out negative. The
    // expected value is positive and rounded to the nearest double.
    QTest::newRow("octal 22 digits") << "&O1234567012345670123456" << Opt(12046813061913290752.0);
    QTest::newRow("ampersand only") << "&" << none;
    QTest::newRow("other prefix") << "&X12" << none;
}

void TestConvert::parseLenient() {
    QFETCH(QString, text);
    QFETCH(Opt, value);
    // Presence is compared first, and an empty result is never dereferenced. Infinity equals
    // itself, so the overflow rows need no special case; the 17 digits in the message tell
    // neighbouring doubles apart.
    const Opt got = ParseLenient(text);
    // Exactly the nearest double: QCOMPARE would compare doubles fuzzily.
    QVERIFY2(got.has_value() == value.has_value() && (!got || *got == *value),
             qPrintable(got ? QString::number(*got, 'g', 17) : QStringLiteral("none")));
}

// Compared with ParseLenient, the strict parser drops blanks and tabs at the ends only and knows
// no &H or &O prefix. Signs, periods and exponents work in both.
void TestConvert::parseStrict_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Opt>("value");

    const Opt none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("blanks only") << "  " << none;
    QTest::newRow("letter") << "a" << none;
    QTest::newRow("lone sign") << "-" << none;
    QTest::newRow("lone period") << "." << none;
    QTest::newRow("trailing letter") << "1a" << none;
    QTest::newRow("inner blank") << "1 2" << none;
    QTest::newRow("group separator") << "1,000" << none;
    QTest::newRow("hex") << "&H1" << none;
    QTest::newRow("exponent without digits") << "1E" << none;
    QTest::newRow("full-width") << QString::fromUtf8("１") << none;
    // A line feed is refused even at the end, where a blank or tab would be dropped.
    QTest::newRow("line feed") << "1\n" << none;
    QTest::newRow("one") << "1" << Opt(1);
    QTest::newRow("blanks around") << " 2 " << Opt(2);
    QTest::newRow("tabs around") << "\t2\t" << Opt(2);
    QTest::newRow("leading zero") << "01" << Opt(1);
    QTest::newRow("point zero") << "2.0" << Opt(2);
    QTest::newRow("half") << "1.5" << Opt(1.5);
    QTest::newRow("exponent") << "2e0" << Opt(2);
    QTest::newRow("signed") << "-1" << Opt(-1);
    // The strict parser hands back infinity too, so its callers must do the range check
    // themselves.
    QTest::newRow("beyond the doubles, largest exponent") << "10E9223372036854775807" << Opt(kInf);
}

void TestConvert::parseStrict() {
    QFETCH(QString, text);
    QFETCH(Opt, value);
    // Comparing whole optionals uses their own equality, which is exact for the double inside and
    // treats two empty ones as equal.
    QCOMPARE(ParseStrict(text), value);
}

// Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. The range is
// checked on the rounded value, and each row feeds both target types.
void TestConvert::rounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("int16");

    QTest::newRow("0.5") << 0.5 << 0 << 0;
    QTest::newRow("1.5") << 1.5 << 2 << 2;
    QTest::newRow("2.5") << 2.5 << 2 << 2;
    QTest::newRow("3.5") << 3.5 << 4 << 4;
    QTest::newRow("2.4999") << 2.4999 << 2 << 2;
    QTest::newRow("2.5001") << 2.5001 << 3 << 3;
    // The tie between -1 and 0 goes to the even 0, so a byte accepts this negative input. At -0.6
    // the result is -1, which only the 16-bit type can hold.
    QTest::newRow("-0.5") << -0.5 << 0 << 0;
    QTest::newRow("-0.6") << -0.6 << fails << -1;
    QTest::newRow("-1.5") << -1.5 << fails << -2;
    QTest::newRow("255.4") << 255.4 << 255 << 255;
    // The tie between 255 and 256 goes to 256, one too many for a byte, whereas 255.4 still fits.
    QTest::newRow("255.5") << 255.5 << fails << 256;
    QTest::newRow("256") << 256.0 << fails << 256;
    QTest::newRow("32767.4") << 32767.4 << fails << 32767;
    QTest::newRow("32767.5") << 32767.5 << fails << fails;
    // The tie goes to the even -32768, the lowest 16-bit value. A little further, -32768.6 rounds
    // to -32769 and is refused.
    QTest::newRow("-32768.5") << -32768.5 << fails << -32768;
    QTest::newRow("-32768.6") << -32768.6 << fails << fails;
    // In C++, casting a double to an integer type that cannot hold it is undefined, so the range
    // must be tested while the value is still a double.
    QTest::newRow("1e300") << 1e300 << fails << fails;
    QTest::newRow("inf") << kInf << fails << fails;
    QTest::newRow("-inf") << -kInf << fails << fails;
    QTest::newRow("nan") << kNaN << fails << fails;
}

void TestConvert::rounding() {
    QFETCH(double, value);
    QFETCH(int, byte);
    QFETCH(int, int16);
    const auto b = RoundToByte(value);
    const auto i = RoundToInt16(value);
    // These two checks leave the slot on a mismatch, so the value comparisons below run only when
    // the row expects a number and never meet the reserved one.
    QCOMPARE(b.has_value(), byte != fails);
    QCOMPARE(i.has_value(), int16 != fails);
    if (b) {
        QCOMPARE(int(*b), byte);
    }
    if (i) {
        QCOMPARE(int(*i), int16);
    }
}

void TestConvert::narrowToByte() {
    QCOMPARE(NarrowToByte(0), std::optional<quint8>(0));
    QCOMPARE(NarrowToByte(255), std::optional<quint8>(255));
    // Refused instead of wrapped: keeping only the low byte would turn 256 into 0 and -1 into 255,
    // both plausible but wrong.
    QCOMPARE(NarrowToByte(256), std::nullopt);
    QCOMPARE(NarrowToByte(-1), std::nullopt);
    QCOMPARE(NarrowToByte(-32768), std::nullopt);
}

// The step angle field: StepAngleField (ParseLenient, times 100, RoundToInt16), then the
// sender's NarrowToByte.
void TestConvert::stepAnglePath_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");

    QTest::newRow("1.8") << "1.8" << 180;
    // As doubles, 1.15 times 100 is 114.99999999999999. Rounding makes it 115 where truncation
    // would send 114.
    QTest::newRow("1.15") << "1.15" << 115;
    QTest::newRow("2.55") << "2.55" << 255;
    QTest::newRow("2.555") << "2.555" << fails;
    // The product rounds to 256, which passes the 16-bit stage and fails only when narrowed to a
    // byte.
    QTest::newRow("2.56") << "2.56" << fails;
    // Half a hundredth is a tie and goes to the even 0. The next row, 0.015, is 1.5 hundredths and
    // goes to 2.
    QTest::newRow("0.005") << "0.005" << 0;
    QTest::newRow("0.015") << "0.015" << 2;
    QTest::newRow("empty") << "" << fails;
    QTest::newRow("version number") << "1.8.1" << fails;
    QTest::newRow("-0.01") << "-0.01" << fails;
    // The text parses, but a hundred times 1E308 is infinite, so the 16-bit rounding refuses it.
    QTest::newRow("huge") << "1E308" << fails;
}

void TestConvert::stepAnglePath() {
    QFETCH(QString, text);
    QFETCH(int, byte);
    const auto hundredfold = StepAngleField(text);
    // The second stage runs only if the first gave a value, so a failure in either ends as the
    // same empty optional.
    const auto narrowed = hundredfold ? NarrowToByte(*hundredfold) : std::nullopt;
    QCOMPARE(narrowed.has_value(), byte != fails);
    if (narrowed) {
        QCOMPARE(int(*narrowed), byte);
    }
}

// What a readout writes into the step angle field sends the same byte again.
void TestConvert::stepAngleRoundTrip() {
    // Covers each value a byte can hold. For 115 the readout shows "1.15", which must convert back
    // to 115 although the product falls just short of it.
    for (int k = 0; k <= 255; ++k) {
        const QString text = FormatReal(k / 100.0);
        const auto back = StepAngleField(text);
        QVERIFY2(back && *back == k, qPrintable(QStringLiteral("%1 -> '%2'").arg(k).arg(text)));
        // Limits the text to two decimals, so a form such as "1.1499999" fails even if it rounds
        // back correctly. For "1.15" the count is 4 - 1 - 1 = 2; whole numbers have no period, and
        // indexOf gives -1.
        const qsizetype point = text.indexOf(u'.');
        QVERIFY2(point < 0 || text.size() - point - 1 <= 2, qPrintable(text));
    }
}

// The conversions the window's handlers call, each with the values at its edges: the port
// number and the 16-bit fields, the byte fields, the motor selection.
void TestConvert::windowFields_data() {
    // This column picks the conversion to call: "int16", "byte" or "motor".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("port 3") << "int16"
                            << "3" << 3;
    QTest::newRow("port 2.5") << "int16"
                              << "2.5" << 2;
    QTest::newRow("port 3.5") << "int16"
                              << "3.5" << 4;
    QTest::newRow("port COM3") << "int16"
                               << "COM3" << fails;
    QTest::newRow("port 70000") << "int16"
                                << "70000" << fails;
    QTest::newRow("int16 -32768") << "int16"
                                  << "-32768" << -32768;
    QTest::newRow("id empty") << "byte"
                              << "" << fails;
    QTest::newRow("id abc") << "byte"
                            << "abc" << fails;
    QTest::newRow("id 12abc") << "byte"
                              << "12abc" << fails;
    QTest::newRow("id &HFF") << "byte"
                             << "&HFF" << 255;
    QTest::newRow("id 255.4") << "byte"
                              << "255.4" << 255;
    QTest::newRow("id 255.5") << "byte"
                              << "255.5" << fails;
    QTest::newRow("id blank 1 2") << "byte"
                                  << " 1 2" << 12;
    // Motor 1 is channel 3 and motor 2 is channel 4. The number counts and not its spelling, since
    // "1.0" works as well, and "12" must not match by its first digit.
    QTest::newRow("motor 1") << "motor"
                             << "1" << 3;
    QTest::newRow("motor 1.0") << "motor"
                               << "1.0" << 3;
    QTest::newRow("motor 2") << "motor"
                             << " 2 " << 4;
    QTest::newRow("motor 12") << "motor"
                              << "12" << fails;
    QTest::newRow("motor empty") << "motor"
                                 << "" << fails;
}

void TestConvert::windowFields() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, value);
    // The conversions return different integer types; a common optional int lets one comparison at
    // the end serve them.
    std::optional<int> got;
    if (field == u"int16") {
        if (const auto v = Int16Field(text)) {
            got = *v;
        }
    } else if (field == u"byte") {
        if (const auto v = ByteField(text)) {
            got = *v;
        }
    } else if (const auto v = MotorChannelField(text)) {
        got = *v;
    }
    QCOMPARE(got.value_or(fails), value);
}

// The scripts' reading: a plain decimal number, whole units, the window's range; what the
// window also accepts (" 1 600", "&HFF", "200.5" rounded to 200) is refused.
void TestConvert::strictFields_data() {
    QTest::addColumn<Param>("param");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    const auto row = [](const char* name, Param param, const char* text, int value) {
        QTest::newRow(name) << param << QString::fromUtf8(text) << value;
    };
    row("microsteps 8", Param::Microsteps, "8", 8);
    row("microsteps blanks", Param::Microsteps, " 16 ", 16);
    row("microsteps 32767", Param::Microsteps, "32767", 32767);
    // The limit is that of a signed 16-bit value, 32767, and negative numbers are refused although
    // the type could hold them.
    row("microsteps 32768", Param::Microsteps, "32768", fails);
    row("microsteps -1", Param::Microsteps, "-1", fails);
    row("microsteps 8.0", Param::Microsteps, "8.0", 8);
    row("microsteps 8.5", Param::Microsteps, "8.5", fails);
    row("microsteps abc", Param::Microsteps, "abc", fails);
    row("microsteps 12abc", Param::Microsteps, "12abc", fails);
    row("microsteps empty", Param::Microsteps, "", fails);
    row("microsteps hex", Param::Microsteps, "&HFF", fails);
    row("microsteps 1e3", Param::Microsteps, "1e3", 1000);
    row("angle 1.8", Param::StepAngle, "1.8", 180);
    // The product with 100 is not exactly 115 as a double, yet the text is a whole number of
    // hundredths and must pass, while 1.805 must not.
    row("angle 1.15", Param::StepAngle, "1.15", 115);
    row("angle 2.55", Param::StepAngle, "2.55", 255);
    row("angle 2.56", Param::StepAngle, "2.56", fails);
    row("angle 0", Param::StepAngle, "0", 0);
    row("angle 1.805", Param::StepAngle, "1.805", fails);
    // The largest value three bytes hold, 2^24 - 1.
    row("distance 16777215", Param::Distance, "16777215", 16777215);
    row("distance 16777216", Param::Distance, "16777216", fails);
    row("distance 1,600", Param::Distance, "1,600", fails);
    row("distance 1 600", Param::Distance, "1 600", fails);
    row("speed 200.5", Param::Speed, "200.5", fails);
    row("distance a hundredth short", Param::Distance, "16777214.99", fails);
    // Only a millionth away from a whole number. A tolerance wide enough to hide that would accept
    // text that is not whole.
    row("distance a millionth short", Param::Distance, "16777214.999999", fails);
    row("speed a tiny fraction", Param::Speed, "0.0000000001", fails);
    // As a double this is 0, which looks whole. The refusal therefore has to come from the digits
    // of the text, and the next row, a true zero with the same exponent, is accepted.
    row("speed below the doubles", Param::Speed, "1e-400", fails);
    row("speed zero below the doubles", Param::Speed, "0e-400", 0);
    row("angle 0.07", Param::StepAngle, "0.07", 7);
    row("angle 1.234", Param::StepAngle, "1.234", fails);
    row("speed 32767", Param::Speed, "32767", 32767);
    row("run mode 255", Param::RunMode, "255", 255);
    row("run mode 256", Param::RunMode, "256", fails);
    row("new id -0", Param::NewId, "-0", 0);
    // Neither the direction nor the port number has a strict numeric reading, so even a plain "1"
    // is refused for them.
    row("direction", Param::Direction, "1", fails);
    row("port number", Param::PortNumber, "1", fails);
}

void TestConvert::strictFields() {
    QFETCH(Param, param);
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrictField(param, text).value_or(fails), value);
}

// Every step angle the board holds, written in hundredths, is whole; a thousandth either side
// is not.
void TestConvert::strictEveryHundredth() {
    for (int hundredths = 0; hundredths <= 255; ++hundredths) {
        // The remainder is padded to two digits: 7 becomes "0.07", where unpadded text would read
        // "0.7", or 70 hundredths.
        const QString text =
            QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QChar(u'0'));
        QCOMPARE(StrictField(Param::StepAngle, text), std::optional<qint32>(hundredths));
        // The same value arrives as a double without its text, so the check must forgive the
        // rounding error of the division, as in 115 / 100.0.
        QCOMPARE(StrictValue(Param::StepAngle, hundredths / 100.0),
                 std::optional<qint32>(hundredths));
        // An appended 1 adds a thousandth: "0.07" becomes "0.071", or 7.1 hundredths.
        QCOMPARE(StrictField(Param::StepAngle, text + u'1'), std::nullopt);
    }
}

// Only the list's reverse entry itself sends 0.
void TestConvert::direction() {
    // The match is exact, without trimming: a leading blank or an empty text gives 1, and there is
    // no failure result.
    const QString reverse = QStringLiteral("反向");
    QCOMPARE(DirectionField(QStringLiteral("反向"), reverse), qint16(0));
    QCOMPARE(DirectionField(QStringLiteral("正向"), reverse), qint16(1));
    QCOMPARE(DirectionField(QString(), reverse), qint16(1));
    QCOMPARE(DirectionField(QStringLiteral(" 反向"), reverse), qint16(1));
}

// Output keeps at most fifteen significant digits, drops trailing zeros and never uses an
// exponent.
void TestConvert::formatReal_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "0";
    // Negative zero loses its sign, so the field does not show "-0".
    QTest::newRow("-0") << -0.0 << "0";
    QTest::newRow("5/100") << 5 / 100.0 << "0.05";
    QTest::newRow("10/100") << 10 / 100.0 << "0.1";
    QTest::newRow("100/100") << 100 / 100.0 << "1";
    QTest::newRow("180/100") << 180 / 100.0 << "1.8";
    QTest::newRow("255/100") << 255 / 100.0 << "2.55";
    QTest::newRow("1/3") << 1 / 3.0 << "0.333333333333333";
    QTest::newRow("2/3") << 2 / 3.0 << "0.666666666666667";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("rounds up to 1") << 0.9999999999999999 << "1";
    QTest::newRow("integer") << 1600.0 << "1600";
    QTest::newRow("large, no exponent") << 1.5e20 << "150000000000000000000";
    // The sixteenth digit is rounded away: 123456789012345|6 becomes 123456789012346, and a zero
    // keeps the magnitude.
    QTest::newRow("16 digits rounded") << 1234567890123456.0 << "1234567890123460";
    QTest::newRow("small, no exponent") << 1.25e-7 << "0.000000125";
    // Fifteen digits would round past the largest double; its seventeen read back as itself.
    QTest::newRow("largest double") << std::numeric_limits<double>::max()
                                    << QStringLiteral("17976931348623157") + QString(292, u'0');
}

void TestConvert::formatReal() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatReal(value), text);
    // Reading back is checked for a finite number only. Equality would fail for 1/3, whose fifteen
    // digits are a slightly different double.
    const Opt back = ParseLenient(text);
    QVERIFY(back && std::isfinite(*back));
}

void TestConvert::formatDecimalAndHex() {
    QCOMPARE(FormatDecimal(0), QStringLiteral("0"));
    QCOMPARE(FormatDecimal(-32768), QStringLiteral("-32768"));
    QCOMPARE(FormatDecimal(16777215), QStringLiteral("16777215"));
    QCOMPARE(FormatDecimal(-2147483648LL), QStringLiteral("-2147483648"));
    // Hexadecimal output is upper case with neither prefix nor leading zero, so 0x0A is "A" and
    // zero is a single "0".
    QCOMPARE(FormatHexByte(0x00), QStringLiteral("0"));
    QCOMPARE(FormatHexByte(0x0A), QStringLiteral("A"));
    QCOMPARE(FormatHexByte(0x1F), QStringLiteral("1F"));
    QCOMPARE(FormatHexByte(0xFF), QStringLiteral("FF"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
