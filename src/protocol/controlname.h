// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstddef>

// Every control of the window Monitorfrm, in the order of the window's layout table
// (console/layout.cpp): its name, then what it is. Code names a control as Control::Text9, so a
// misspelt name does not compile; the name is the control's object name too, the one Qt's
// findChild and a look at the running window from outside see.
//
// The declaration lives with the protocol layer, beside Controls: the fields the senders read
// (protocol/fields.cpp) and the controls the receive rules write name these controls, and
// neither layer may include the console's.
#define KERV_WINDOW_CONTROLS(X)                                                         \
    X(Label10, "caption of Text2")                                                      \
    X(Text2, "serial port number")                                                      \
    X(Command1, "连 接: opens the port")                                                \
    X(Label16, "caption of Text9")                                                      \
    X(Text9, "device ID: the address byte of every frame but the two ID frames")        \
    X(Command24, "设定ID: gives the board the ID in Text9")                             \
    X(Command25, "读取ID: reads the board's ID into Text9")                             \
    X(Label15, "instruction: enter the port number, then connect once")                 \
    X(Label27, "caption of Text17")                                                     \
    X(Text17, "motor selection, 1 or 2")                                                \
    X(Frame2, "LED group")                                                              \
    X(Command11, "点 亮: LED on")                                                       \
    X(Command10, "熄 灭: LED off")                                                      \
    X(Frame3, "stepper parameter group")                                                \
    X(Label1, "caption of Text1")                                                       \
    X(Text1, "step angle in degrees")                                                   \
    X(Label7, "caption of Text3")                                                       \
    X(Text3, "microstep count")                                                         \
    X(Command16, "确 定: sends step angle and microsteps")                              \
    X(Label17, "caption of Text10")                                                     \
    X(Text10, "start frequency")                                                        \
    X(Label18, "caption of Combo5")                                                     \
    X(Combo5, "run direction: 反向 or 正向, or typed text")                             \
    X(Command26, "确 定: sends direction and start frequency")                          \
    X(Frame1, "stepper test group")                                                     \
    X(Command22, "正转: forward rotation")                                              \
    X(Command23, "反转: reverse rotation")                                              \
    X(Label8, "caption of Text6")                                                       \
    X(Text6, "run distance in pulses")                                                  \
    X(Command8, "确 定: sends the distance; red until acknowledged")                    \
    X(Label4, "section caption of the stepper test")                                    \
    X(Command6, "运 行: run")                                                           \
    X(Command7, "停 止: stop")                                                          \
    X(Command34, "数据保存: saves the parameters on the board; red until acknowledged") \
    X(Command36, "数据读取: reads the parameters back into the window")                 \
    X(Label2, "hidden: caption of the motor 1 row")                                     \
    X(Command2, "hidden: run motor channel 1")                                          \
    X(Command3, "hidden: stop motor channel 1")                                         \
    X(Text4, "hidden: no action")                                                       \
    X(Combo1, "hidden: no action")                                                      \
    X(Label3, "hidden: caption of the motor 2 row")                                     \
    X(Command4, "hidden: run motor channel 2")                                          \
    X(Command5, "hidden: stop motor channel 2")                                         \
    X(Text5, "hidden: no action")                                                       \
    X(Combo2, "hidden: no action")                                                      \
    X(Label9, "hidden: caption of the motor 4 row")                                     \
    X(Command20, "hidden: run motor channel 4")                                         \
    X(Command21, "hidden: stop motor channel 4")                                        \
    X(Text8, "hidden: no action")                                                       \
    X(Combo3, "hidden: no action")                                                      \
    X(Combo4, "hidden: no action")                                                      \
    X(Frame7, "speed group, no caption")                                                \
    X(Label5, "caption of Text11")                                                      \
    X(Text11, "acceleration/deceleration frequency")                                    \
    X(Label20, "unit of Text11, HZ")                                                    \
    X(Label19, "caption of Text7")                                                      \
    X(Text7, "run speed")                                                               \
    X(Label21, "unit of Text7, RPM")                                                    \
    X(Command15, "确 定: sends frequency and speed")                                    \
    X(Label6, "section caption of the input/output test")                               \
    X(Command9, "OC1_ON: output OC1 on")                                                \
    X(Command12, "OC1_OFF: output OC1 off")                                             \
    X(Command13, "hidden: output OC2 on")                                               \
    X(Command14, "hidden: output OC2 off")                                              \
    X(Command17, "hidden: output OC3 on")                                               \
    X(Command18, "hidden: output OC3 off")                                              \
    X(Label11, "note: red after a read means active")                                   \
    X(Label14, "note: red after a read means active")                                   \
    X(Command35, "读取IN1\\IN2: reads inputs 1 and 2")                                  \
    X(Label29, "caption of Shape4")                                                     \
    X(Shape4, "IN1 indicator")                                                          \
    X(Label28, "caption of Shape3")                                                     \
    X(Shape3, "IN2 indicator")                                                          \
    X(Command19, "读取IN3\\IN4: reads inputs 3 and 4")                                  \
    X(Label12, "caption of Shape1")                                                     \
    X(Shape1, "IN3 indicator")                                                          \
    X(Label13, "caption of Shape2")                                                     \
    X(Shape2, "IN4 indicator")                                                          \
    X(Line1, "line across the window above the mode settings")                          \
    X(Command27, "回零设定: sends Text12")                                              \
    X(Text12, "homing at power-up")                                                     \
    X(Label22, "values of Text12")                                                      \
    X(Command29, "运行模式设定: sends Text13")                                          \
    X(Text13, "run mode")                                                               \
    X(Label25, "values of Text13")                                                      \
    X(Command28, "停止模式设定: sends Text14")                                          \
    X(Text14, "stop mode")                                                              \
    X(Label23, "values of Text14")                                                      \
    X(Command30, "模式5设定: sends Text15")                                             \
    X(Text15, "mode-5 trigger type")                                                    \
    X(Label24, "values of Text15")                                                      \
    X(Command31, "hidden and disabled: no action")                                      \
    X(Command33, "hidden and disabled: no action")                                      \
    X(Line2, "line across the window below the mode settings")                          \
    X(Label26, "caption of the receive log")                                            \
    X(Text16, "receive log, one line; a click empties it")                              \
    X(Command32, "读是否运行到位: asks the board whether the run is complete")

// The enumerators come from the window's list, so their values follow its order from 0: Label10 is
// 0, Text2 is 1, Text9 is 4 and Command32, the last, is 96. Adding, removing or moving an entry
// renumbers those after it, so a number kept anywhere outside the program would change its
// meaning; the name is the stable key. A name listed twice does not compile. The underlying type
// holds 0 to 255, which leaves room for 256 entries; one more would be rejected by the compiler.
enum class Control : unsigned char {
// The comma belongs to the macro because the list puts nothing between its entries; the one left
// after the last entry is allowed in an enum. `gloss` has to be accepted, since each entry passes
// two arguments, but it is dropped here, so the descriptions never reach the program. The helper
// is undefined right after use and does not leak into the files that include this header, while
// the list macro stays defined for further expansions.
#define KERV_CONTROL_ENUMERATOR(name, gloss) name,
    // This expands to "Label10, Text2, Command1," and so on, all on one line, so a compiler error
    // caused by any entry of the list is reported here.
    KERV_WINDOW_CONTROLS(KERV_CONTROL_ENUMERATOR)
#undef KERV_CONTROL_ENUMERATOR
};

// Each entry adds "+1" to the leading 0, so the expression is 0 +1 +1 and so on, 97 for the list
// as it stands, one more than the value of the last control. It is a compile-time constant and can
// size an array indexed by Control, or bound a loop over every control from 0 up to but not
// including it. It follows the list by itself and needs no change when an entry is added. The
// semicolon stands alone below because the expansion ends without one and the #undef needs a line
// of its own.
inline constexpr std::size_t kControlCount = 0
#define KERV_CONTROL_COUNT(name, gloss) +1
    KERV_WINDOW_CONTROLS(KERV_CONTROL_COUNT)
#undef KERV_CONTROL_COUNT
    ;

// "Text9" for Control::Text9: the control's object name.
constexpr QLatin1String controlName(Control control) {
    // The table is built from the same list in the same order as the enum, and this is what makes
    // a control's value the index of its name; a table written by hand could drift from it. The #
    // operator turns the entry's identifier into text exactly as spelt, upper and lower case
    // included, so renaming an entry renames the control's object name with it, and a findChild
    // call with the old text would then find nothing. The array takes its length from the entries,
    // so it has kControlCount elements.
    constexpr QLatin1String kNames[] = {
#define KERV_CONTROL_NAME(name, gloss) QLatin1String(#name),
        KERV_WINDOW_CONTROLS(KERV_CONTROL_NAME)
#undef KERV_CONTROL_NAME
    };
    // An enum class does not convert to a number by itself, hence the cast: Control::Text9 is 4,
    // and kNames[4] is "Text9". There is no range check, so the argument must be one of the listed
    // controls; a Control made by casting a number of 97 or more would index past the table. The
    // table is local, but the result stays valid after the return: QLatin1String is a view that
    // owns nothing, and the string literal it points to lives as long as the program. Callers have
    // nothing to free and may keep the view.
    return kNames[std::size_t(control)];
}
