// SPDX-License-Identifier: MIT
#include "console/layout.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <iterator>
#include <limits>
#include <optional>

#include "console/flatbutton.h"
#include "console/flatframe.h"
#include "console/logview.h"
#include "console/shape.h"
#include "console/windowcontrols.h"
#include "console/wraplabel.h"

namespace {

// Stands for "the system's colour" in the table: the control keeps its palette.
constexpr quint32 kSystemColour = 0xFFFFFFFF;
// These constants are written 0x00BBGGRR, blue first, and reach Qt through colorFromBgr: kYellow,
// 0x0000FFFF, is blue 00, green FF, red FF. The top byte is zero in each of them, so none can be
// mistaken for kSystemColour.
constexpr quint32 kBlack = 0x00000000;
// A label with this back colour blends into the form, since the window is painted in the same
// constant.
constexpr quint32 kLightBlue = kWindowColour;
constexpr quint32 kCyan = 0x00FFFF00;
constexpr quint32 kGreen = 0x0000FF00;
constexpr quint32 kYellow = 0x0000FFFF;
constexpr quint32 kBlue = 0x00FF0000;
constexpr quint32 kPaleCyan = 0x00FFFFC0;
constexpr quint32 kLavender = 0x00FF8080;
constexpr quint32 kRed = 0x000000FF;
constexpr quint32 kMagenta = 0x00FF00FF;
constexpr quint32 kPink = 0x00FFC0FF;

// The face is "宋体" everywhere; the window's own default size stands where the layout
// names no font.
constexpr double kDefaultPoints = 9;

// Selects the widget class in makeControl. Line also changes how placeOf reads a row's width and
// height.
enum class Kind { Label, TextBox, Log, Button, Combo, Shape, Frame, Line };

// Bits, so a row can combine them. Centred is read by makeTextBox alone and Wrap by makeLabel
// alone; on another kind they have no effect. Bold, Hidden and Disabled are applied by
// buildLayout.
enum Flag : unsigned {
    Bold = 1,
    Centred = 2,
    Wrap = 4,
    Hidden = 8,
    Disabled = 16,
};

// Stands for the window's form as the holder of a control that stands in no frame.
constexpr std::optional<Control> kOnForm;

// One row of the table. The last two members have defaults, so a row without flags or a text
// colour ends at its point size.
struct ControlSpec {
    Kind kind;
    Control name;
    // A frame named here needs its own row earlier in the table, because buildLayout takes the
    // holder from the controls it has already made.
    std::optional<Control> frame;  // the frame that holds it
    // UTF-8, the caption of a label, button or frame and the first content of a text box. The
    // other kinds ignore it.
    const char* text;
    int left, top, width, height;  // twips, relative to the holder
    // Goes into the palette through setColours, except for buttons, whose colour goes to setFace,
    // and for Log and Shape, which are made without any colour from their row.
    quint32 back;
    double points;  // 0: the window's default font
    unsigned flags = 0;
    // The text colour, which for a Line is the colour of the stroke. It has no effect on buttons,
    // nor where `back` is kSystemColour, since setColours then returns before using it.
    quint32 fore = kBlack;
};

// In the order of the controls' declaration, which puts frames before the controls they hold.
constexpr ControlSpec kControls[] = {
    // Top row: serial port and device ID.
    {Kind::Label, Control::Label10, kOnForm, "串口号：", 120, 240, 855, 255, kLightBlue, 10.5},
    {Kind::TextBox, Control::Text2, kOnForm, "1", 960, 120, 735, 495, kCyan, 14.25, Bold | Centred},
    {Kind::Button, Control::Command1, kOnForm, "连 接", 1920, 120, 975, 495, kGreen, 10.5},
    {Kind::Label, Control::Label16, kOnForm, "设备ID号", 3600, 240, 1095, 255, kLightBlue, 10.5,
     Bold},
    {Kind::TextBox, Control::Text9, kOnForm, "1", 4560, 120, 855, 495, kSystemColour, 21.75,
     Centred},
    {Kind::Button, Control::Command24, kOnForm, "设定ID", 5520, 120, 975, 495, kPaleCyan, 10.5},
    {Kind::Button, Control::Command25, kOnForm, "读取ID", 6720, 120, 975, 495, kPaleCyan, 10.5},
    {Kind::Label, Control::Label15, kOnForm, "打开软件后，首先输入串口号，然后点击一次连接按钮！",
     120, 720, 5055, 255, kLightBlue, 9, Bold},

    // Motor selection.
    {Kind::Label, Control::Label27, kOnForm, "电机选择:  1表示电机1   2表示电机2", 5520, 720, 2055,
     975, kBlue, 14.25, Bold | Wrap},
    {Kind::TextBox, Control::Text17, kOnForm, "1", 6120, 1800, 975, 495, kCyan, 10.5,
     Bold | Centred},

    // LED group.
    {Kind::Frame, Control::Frame2, kOnForm, "2个LED灯单独控制", 120, 1080, 5295, 1215, kLightBlue,
     10.5},
    {Kind::Button, Control::Command11, Control::Frame2, "点 亮", 720, 360, 1215, 495, kMagenta, 12},
    {Kind::Button, Control::Command10, Control::Frame2, "熄 灭", 3000, 360, 1215, 495, kPink, 12},

    // Stepper parameter group.
    {Kind::Frame, Control::Frame3, kOnForm, "步进电机参数设定", 7800, 120, 4815, 2175, kLightBlue,
     12},
    {Kind::Label, Control::Label1, Control::Frame3, "步进角：", 120, 360, 855, 375, kLightBlue,
     10.5},
    {Kind::TextBox, Control::Text1, Control::Frame3, "1.8", 1080, 360, 855, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label7, Control::Frame3, "细分数：", 120, 840, 855, 375, kLightBlue,
     10.5},
    {Kind::TextBox, Control::Text3, Control::Frame3, "8", 1080, 840, 855, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Button, Control::Command16, Control::Frame3, "确 定", 1080, 1320, 975, 495, kGreen,
     10.5},
    {Kind::Label, Control::Label17, Control::Frame3, "启动频率：", 2520, 360, 1095, 375, kLightBlue,
     10.5},
    {Kind::TextBox, Control::Text10, Control::Frame3, "50", 3600, 360, 855, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label18, Control::Frame3, "运行方向：", 2520, 840, 1095, 375, kLightBlue,
     10.5},
    {Kind::Combo, Control::Combo5, Control::Frame3, "", 3600, 840, 975, 330, kCyan, 10.5, Bold},
    {Kind::Button, Control::Command26, Control::Frame3, "确 定", 3480, 1320, 975, 495, kGreen,
     10.5},

    // Stepper test group; the per-channel rows lie below its visible area.
    {Kind::Frame, Control::Frame1, kOnForm,
     "说明：正转运行直到IN3输入有效，反转运行直到IN4有效才停。", 120, 2400, 7935, 1815, kLightBlue,
     12},
    {Kind::Button, Control::Command22, Control::Frame1, "正转", 1560, 360, 855, 495, kGreen, 12},
    {Kind::Button, Control::Command23, Control::Frame1, "反转", 2640, 360, 855, 495, kGreen, 12},
    {Kind::Label, Control::Label8, Control::Frame1, "运行距离（脉冲个数）", 3840, 480, 2415, 375,
     kBlue, 12},
    {Kind::TextBox, Control::Text6, Control::Frame1, "1600", 6360, 480, 1455, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Button, Control::Command8, Control::Frame1, "确 定", 6720, 960, 975, 735, kGreen, 12},
    {Kind::Label, Control::Label4, Control::Frame1, "步进电机测试——", 120, 1080, 1335, 615, kYellow,
     14.25, Wrap},
    {Kind::Button, Control::Command6, Control::Frame1, "运 行", 1560, 1080, 855, 495, kGreen, 12},
    {Kind::Button, Control::Command7, Control::Frame1, "停 止", 2640, 1080, 855, 495, kGreen, 12},
    {Kind::Button, Control::Command34, Control::Frame1, "数据保存", 3720, 1080, 1215, 495, kGreen,
     0},
    {Kind::Button, Control::Command36, Control::Frame1, "数据读取", 5160, 1080, 1215, 495, kGreen,
     0},
    {Kind::Label, Control::Label2, Control::Frame1, "步进电机一：", 120, 1920, 1335, 375,
     kLightBlue, 12, Hidden},
    {Kind::Button, Control::Command2, Control::Frame1, "运 行", 1560, 1920, 855, 495, kGreen, 12,
     Hidden},
    {Kind::Button, Control::Command3, Control::Frame1, "停 止", 2640, 1920, 855, 495, kGreen, 12,
     Hidden},
    {Kind::TextBox, Control::Text4, Control::Frame1, "800", 3720, 1920, 1215, 375, kCyan, 10.5,
     Hidden},
    {Kind::Combo, Control::Combo1, Control::Frame1, "", 5160, 1920, 1215, 330, kCyan, 10.5, Hidden},
    {Kind::Label, Control::Label3, Control::Frame1, "步进电机二：", 120, 2520, 1335, 375,
     kLightBlue, 12, Hidden},
    {Kind::Button, Control::Command4, Control::Frame1, "运 行", 1560, 2520, 855, 495, kGreen, 12,
     Hidden},
    {Kind::Button, Control::Command5, Control::Frame1, "停 止", 2640, 2520, 855, 495, kGreen, 12,
     Hidden},
    {Kind::TextBox, Control::Text5, Control::Frame1, "800", 3720, 2520, 1215, 375, kCyan, 10.5,
     Hidden},
    {Kind::Combo, Control::Combo2, Control::Frame1, "", 5160, 2520, 1215, 330, kCyan, 10.5, Hidden},
    {Kind::Label, Control::Label9, Control::Frame1, "步进电机四：", 120, 3120, 1335, 375,
     kLightBlue, 12, Hidden},
    {Kind::Button, Control::Command20, Control::Frame1, "运 行", 1560, 3120, 855, 495, kGreen, 12,
     Hidden},
    {Kind::Button, Control::Command21, Control::Frame1, "停 止", 2640, 3120, 855, 495, kGreen, 12,
     Hidden},
    {Kind::TextBox, Control::Text8, Control::Frame1, "800", 3720, 3120, 1215, 375, kCyan, 10.5,
     Hidden},
    {Kind::Combo, Control::Combo3, Control::Frame1, "", 5160, 3120, 1215, 330, kCyan, 10.5, Hidden},
    {Kind::Combo, Control::Combo4, Control::Frame1, "", 5160, 3720, 1215, 330, kCyan, 10.5, Hidden},

    // Speed group.
    {Kind::Frame, Control::Frame7, kOnForm, "", 8160, 2400, 4455, 1815, kLightBlue, 10.5},
    {Kind::Label, Control::Label5, Control::Frame7, "加减频率：", 120, 360, 1095, 375, kLightBlue,
     10.5},
    {Kind::TextBox, Control::Text11, Control::Frame7, "20", 1320, 240, 1335, 495, kCyan, 10.5,
     Bold},
    {Kind::Label, Control::Label20, Control::Frame7, "HZ", 2760, 360, 495, 375, kLightBlue, 10.5},
    {Kind::Label, Control::Label19, Control::Frame7, "运行速度：", 120, 960, 1095, 375, kLightBlue,
     10.5},
    {Kind::TextBox, Control::Text7, Control::Frame7, "200", 1320, 840, 1335, 495, kCyan, 10.5,
     Bold},
    {Kind::Label, Control::Label21, Control::Frame7, "RPM", 2760, 960, 615, 375, kLightBlue, 10.5},
    {Kind::Button, Control::Command15, Control::Frame7, "确 定", 3240, 480, 975, 855, kGreen, 10.5},

    // Input/output test row.
    {Kind::Label, Control::Label6, kOnForm, "输入输出测试——", 240, 4440, 1335, 615, kYellow, 14.25,
     Wrap},
    {Kind::Button, Control::Command9, kOnForm, "OC1_ON", 1920, 4440, 1695, 495, kGreen, 10.5},
    {Kind::Button, Control::Command12, kOnForm, "OC1_OFF", 4080, 4440, 1695, 495, kGreen, 10.5},
    {Kind::Button, Control::Command13, kOnForm, "OC2_ON", 6240, 4440, 1695, 495, kGreen, 10.5,
     Hidden},
    {Kind::Button, Control::Command14, kOnForm, "OC2_OF", 8400, 4440, 1695, 495, kGreen, 10.5,
     Hidden},
    {Kind::Button, Control::Command17, kOnForm, "OC3_ON", 6240, 4440, 1695, 495, kGreen, 10.5,
     Hidden},
    {Kind::Button, Control::Command18, kOnForm, "OC3_OF", 8400, 4440, 1695, 495, kGreen, 10.5,
     Hidden},
    {Kind::Label, Control::Label11, kOnForm, "说明：读取后变红色说明有效！", 2760, 5160, 3255, 375,
     kLightBlue, 10.5, Bold, kRed},
    {Kind::Label, Control::Label14, kOnForm, "说明：读取后变红色说明有效！", 9240, 5160, 3255, 255,
     kLightBlue, 10.5, Bold, kRed},
    {Kind::Button, Control::Command35, kOnForm, "读取IN1\\IN2", 240, 5400, 1695, 615, kBlue, 10.5},
    {Kind::Label, Control::Label29, kOnForm, "IN1：", 2160, 5640, 495, 375, kLightBlue, 10.5},
    {Kind::Shape, Control::Shape4, kOnForm, "", 2760, 5520, 855, 495, kSystemColour, 0},
    {Kind::Label, Control::Label28, kOnForm, "IN2：", 4320, 5640, 495, 375, kLightBlue, 10.5},
    {Kind::Shape, Control::Shape3, kOnForm, "", 4920, 5520, 855, 495, kSystemColour, 0},
    {Kind::Button, Control::Command19, kOnForm, "读取IN3\\IN4", 6960, 5400, 1695, 615, kBlue, 10.5},
    {Kind::Label, Control::Label12, kOnForm, "IN3：", 9000, 5640, 495, 375, kLightBlue, 10.5},
    {Kind::Shape, Control::Shape1, kOnForm, "", 9600, 5520, 855, 495, kSystemColour, 0},
    {Kind::Label, Control::Label13, kOnForm, "IN4：", 11160, 5640, 495, 375, kLightBlue, 10.5},
    {Kind::Shape, Control::Shape2, kOnForm, "", 11760, 5520, 855, 495, kSystemColour, 0},
    // A line is given by its two ends: left, top, right, bottom.
    {Kind::Line, Control::Line1, kOnForm, "", 0, 6240, 12720, 6240, kBlack, 0},

    // Mode settings row.
    {Kind::Button, Control::Command27, kOnForm, "回零设定", 240, 6360, 1695, 495, kLavender, 12},
    {Kind::TextBox, Control::Text12, kOnForm, "0", 600, 6960, 975, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label22, kOnForm, "0上电不回零 1回零", 360, 7440, 1815, 255, kLightBlue,
     0},
    {Kind::Button, Control::Command29, kOnForm, "运行模式设定", 2520, 6360, 1695, 495, kLavender,
     12},
    {Kind::TextBox, Control::Text13, kOnForm, "0", 2640, 6960, 975, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label25, kOnForm,
     "0-模式1      1-模式2       2-模式3        3-模式4       4-模式5", 3720, 6960, 1455, 975,
     kLightBlue, 0, Wrap},
    {Kind::Button, Control::Command28, kOnForm, "停止模式设定", 5160, 6360, 1695, 495, kLavender,
     12},
    {Kind::TextBox, Control::Text14, kOnForm, "1", 5520, 6960, 975, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label23, kOnForm, "1缓慢停 2立即停", 5400, 7440, 1455, 255, kLightBlue,
     0},
    {Kind::Button, Control::Command30, kOnForm, "模式5设定", 7680, 6360, 1695, 495, kLavender, 12},
    {Kind::TextBox, Control::Text15, kOnForm, "0", 8040, 6960, 975, 375, kCyan, 10.5,
     Bold | Centred},
    {Kind::Label, Control::Label24, kOnForm, "0正反触发方式  1正反点动方式", 7920, 7440, 1335, 375,
     kLightBlue, 0, Wrap},
    {Kind::Button, Control::Command31, kOnForm, "读是否反向到位", 9600, 6360, 1935, 495, kGreen, 12,
     Hidden | Disabled},
    {Kind::Button, Control::Command33, kOnForm, "读是否正向到位", 9600, 6960, 1935, 495, kGreen, 12,
     Hidden | Disabled},
    {Kind::Line, Control::Line2, kOnForm, "", 0, 7920, 12720, 7920, kBlack, 0},

    // Receive log row.
    {Kind::Label, Control::Label26, kOnForm,
     "接收数据显示：(点击上面的控制按钮，有数据显示则说明通信正常！)", 120, 8040, 5655, 255,
     kYellow, 0},
    {Kind::Log, Control::Text16, kOnForm, "", 120, 8400, 10335, 735, kSystemColour, 0},
    {Kind::Button, Control::Command32, kOnForm, "读是否运行到位", 10680, 8640, 1935, 495, kRed, 12},
};

// The keyboard order, which differs from the table's order and from the places on screen. The
// first entry also gets the initial focus. Hidden and disabled controls are left out, so each stop
// is one the operator can use. Controls that are not listed keep the focus policy of their class.
constexpr Control kTabOrder[] = {
    Control::Text2,     Control::Command1,  Control::Command10, Control::Command11,
    Control::Text1,     Control::Text3,     Control::Command16, Control::Command7,
    Control::Command6,  Control::Text6,     Control::Command8,  Control::Text7,
    Control::Command15, Control::Command9,  Control::Command12, Control::Command19,
    Control::Command22, Control::Command23, Control::Text9,     Control::Command24,
    Control::Command25, Control::Combo5,    Control::Text10,    Control::Command26,
    Control::Text11,    Control::Command27, Control::Command28, Control::Command29,
    Control::Command30, Control::Command32, Control::Text12,    Control::Text13,
    Control::Text14,    Control::Text15,    Control::Text16,    Control::Command34,
    Control::Command35, Control::Text17,    Control::Command36,
};

// Integer division drops any remainder, so places and sizes in whole multiples of 15 twips come
// out exact: 855 twips give 57 pixels, 495 give 33.
int pixels(int twips) {
    return twips / kTwipsPerPixel;
}

// A size of 0 in the table selects kDefaultPoints here, as Qt accepts only point sizes above zero.
// The family name is the same on every platform; on Linux the substitutions set by mapSongFont
// resolve it.
QFont songFont(double points, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points > 0 ? points : kDefaultPoints);
    font.setBold(bold);
    return font;
}

// Every colour is set, text included, so that a dark desktop theme never shows its
// own text colour on the window's fixed back colours. Controls in the system's colour
// keep the system's text colour with it.
void setColours(QWidget& widget, QPalette::ColorRole backRole, const ControlSpec& spec) {
    // Returning before the palette is touched keeps back and text colour together as a pair from
    // the system; setting only one of them could make text unreadable under some themes.
    if (spec.back == kSystemColour) {
        return;
    }
    // Starts from the widget's present palette, so the roles not set below, such as the selection
    // colours, stay as they were.
    QPalette palette = widget.palette();
    // The role depends on the widget: text boxes and combos fill their field with Base, while
    // labels, frames and lines use Window.
    palette.setColor(backRole, colorFromBgr(spec.back));
    const QColor fore = colorFromBgr(spec.fore);
    // Widgets draw their text with different roles: labels and group titles with WindowText, edit
    // fields with Text, buttons with ButtonText. Setting all three lets one function serve each
    // kind.
    palette.setColor(QPalette::WindowText, fore);
    palette.setColor(QPalette::Text, fore);
    palette.setColor(QPalette::ButtonText, fore);
    widget.setPalette(palette);
}

// The alignment comes from the Centred flag; without it the text stands at the left, centred
// vertically. Font, place and visibility are left to buildLayout.
QLineEdit* makeTextBox(QWidget* holder, const ControlSpec& spec) {
    auto* edit = new QLineEdit(QString::fromUtf8(spec.text), holder);
    // QLineEdit stops at 32767 characters by default. Raising the limit leaves it to the code that
    // reads a field to accept or refuse its text, instead of cutting the text silently.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setAlignment((spec.flags & Centred) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    setColours(*edit, QPalette::Base, spec);
    return edit;
}

// The list starts empty and the row's text is not used; the entries are added later by the window,
// as Monitorfrm::load does for Combo5.
QComboBox* makeCombo(QWidget* holder, const ControlSpec& spec) {
    auto* combo = new QComboBox(holder);
    // Must come first: a combo box has a line edit only while it is editable, and both the
    // completer and the length limit below belong to that line edit. Qt also installs a completer
    // of its own at this point, which the next call removes.
    combo->setEditable(true);
    // Typed text stays as typed: no completion from the list and nothing added to it.
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    setColours(*combo, QPalette::Base, spec);
    return combo;
}

// A row with Wrap gets a WrapLabel, the others a plain QLabel. Text starts at the top left, so a
// label taller than its text leaves the spare room below it.
QLabel* makeLabel(QWidget* holder, const ControlSpec& spec) {
    const QString text = QString::fromUtf8(spec.text);
    auto* label = (spec.flags & Wrap) ? new WrapLabel(text, holder) : new QLabel(text, holder);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A child widget otherwise lets its parent's background show through, and the back colour set
    // in the palette below would never be painted.
    label->setAutoFillBackground(true);
    setColours(*label, QPalette::Window, spec);
    return label;
}

// The widget returned becomes the parent of the controls whose rows name this frame, so their
// coordinates count from its top left corner.
QGroupBox* makeFrame(QWidget* holder, const ControlSpec& spec) {
    auto* frame = new FlatFrame(QString::fromUtf8(spec.text), holder);
    setColours(*frame, QPalette::Window, spec);
    return frame;
}

// The colour goes to the button's own setFace instead of the palette, so the row's `fore` plays no
// part here.
FlatButton* makeButton(QWidget* holder, const ControlSpec& spec) {
    auto* button = new FlatButton(QString::fromUtf8(spec.text), holder);
    // An auto-default button can be pressed by Enter in a dialog without being clicked, and here
    // most clicks send a frame to the board.
    button->setAutoDefault(false);
    button->setFace(colorFromBgr(spec.back));
    return button;
}

QFrame* makeLine(QWidget* holder, const ControlSpec& spec) {
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    // A plain frame line is drawn in the WindowText colour, so the stroke takes the row's `fore`,
    // which is black unless the row says otherwise.
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    setColours(*line, QPalette::Window, spec);
    return line;
}

// Makes the widget for a row with `holder` as its parent, which then owns it. Log and Shape take
// nothing else from the row here; name, place, font and flags are applied afterwards by
// buildLayout.
QWidget* makeControl(QWidget* holder, const ControlSpec& spec) {
    switch (spec.kind) {
        case Kind::Label:
            return makeLabel(holder, spec);
        case Kind::TextBox:
            return makeTextBox(holder, spec);
        case Kind::Log:
            return new LogView(holder);
        case Kind::Button:
            return makeButton(holder, spec);
        case Kind::Combo:
            return makeCombo(holder, spec);
        case Kind::Shape:
            return new Shape(holder);
        case Kind::Frame:
            return makeFrame(holder, spec);
        case Kind::Line:
            return makeLine(holder, spec);
    }
    // Each Kind has a case above that returns. A new Kind needs one too, because buildLayout uses
    // the result without testing it for null.
    return nullptr;
}

// The place relative to the holder, in pixels. Command1, at 1920, 120 with 975 x 495 twips,
// becomes 128, 8 with 65 x 33 pixels.
QRect placeOf(const ControlSpec& spec) {
    // For a line the third number is its right end, so the width is right minus left: Line1 runs
    // from 0 to 12720 twips, 848 pixels long, at y 416. The fourth number is not read and the
    // height is fixed at one pixel, so only horizontal lines can be described.
    if (spec.kind == Kind::Line) {
        return QRect(pixels(spec.left), pixels(spec.top), pixels(spec.width - spec.left), 1);
    }
    return QRect(pixels(spec.left), pixels(spec.top), pixels(spec.width), pixels(spec.height));
}

// Evaluated while compiling. It proves that row i describes Control(i) for every control, which
// specOf relies on when it indexes the table directly.
constexpr bool inDeclaredOrder() {
    // Comes before the loop so that the loop, which runs to kControlCount, cannot read past the
    // end of a table that is too short.
    if (std::size(kControls) != kControlCount) {
        return false;
    }
    for (std::size_t i = 0; i < kControlCount; ++i) {
        if (kControls[i].name != Control(i)) {
            return false;
        }
    }
    return true;
}
// Adding, removing or moving a control in the enumeration without the same change in the table
// stops the build here, instead of giving controls each other's places and texts.
static_assert(inDeclaredOrder(), "the layout holds every declared control, in their order");

// Plain indexing, with no search, valid because of the assertion above.
const ControlSpec& specOf(Control name) {
    return kControls[std::size_t(name)];
}

}  // namespace

QRect controlPlace(Control name) {
    const ControlSpec& spec = specOf(name);
    QRect place = placeOf(spec);
    // Adds the frame's own place to that of the control. Command11 is at 48, 24 inside Frame2,
    // which stands at 8, 72, so it is at 56, 96 on the form. One step is enough because no frame
    // in the table stands inside another.
    if (spec.frame) {
        place.translate(placeOf(specOf(*spec.frame)).topLeft());
    }
    return place;
}

void mapSongFont() {
#ifdef Q_OS_LINUX
    // Qt tries the substitutes in the order given and adds only names that its list does not hold
    // yet, so a second call changes nothing.
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("AR PL UMing CN"),
                                                        QStringLiteral("Noto Serif CJK SC")});
#endif
}

const std::vector<Control>& tabOrder() {
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const std::vector<Control> order(std::begin(kTabOrder), std::end(kTabOrder));
    return order;
}

// Works in two passes: the first makes each control and stores it under its Control value, the
// second chains the keyboard order, which needs both ends of each link to exist.
ControlWidgets buildLayout(QWidget& form) {
    // Acts on the window that holds `form`, so the form must already stand in that window; on a
    // loose form this would set the form's own font and leave the status bar without it.
    form.window()->setFont(songFont(kDefaultPoints, false));
    ControlWidgets made{};
    for (const ControlSpec& spec : kControls) {
        // The frame's entry is filled because its row came earlier. With a null holder the control
        // would become a separate top-level window.
        QWidget* holder = spec.frame ? made[std::size_t(*spec.frame)] : &form;
        QWidget* control = makeControl(holder, spec);
        control->setObjectName(controlName(spec.name));
        control->setGeometry(placeOf(spec));
        // Shapes and lines show no text, so no font is set on them.
        if (spec.kind != Kind::Shape && spec.kind != Kind::Line) {
            control->setFont(songFont(spec.points, spec.flags & Bold));
        }
        if (spec.flags & Hidden) {
            // An explicit hide survives the showing of the parent. The control still exists and is
            // in the result, so code that looks it up by name finds it.
            control->hide();
        }
        if (spec.flags & Disabled) {
            control->setEnabled(false);
        }
        made[std::size_t(spec.name)] = control;
    }

    QWidget* previous = nullptr;
    for (const Control name : kTabOrder) {
        QWidget* control = made[std::size_t(name)];
        // Gives each listed control focus by Tab and by click, also those whose class would not
        // take it by itself.
        control->setFocusPolicy(Qt::StrongFocus);
        if (previous) {
            // Links one pair at a time: Text2 to Command1, Command1 to Command10, and so on. Qt
            // needs both widgets to be in the same window.
            QWidget::setTabOrder(previous, control);
        }
        previous = control;
    }
    // Text2, the port number, is first, so the operator can type it as soon as the window opens.
    made[std::size_t(kTabOrder[0])]->setFocus();
    return made;
}
