-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the captures of kerv-console and kerv-ctl (pcapng, link type 147,
-- LINKTYPE_USER0): the frames the console sends to a two-axis stepper controller board over
-- RS485 and the board's answers, in the traffic record's words.
--
-- Each packet is one row of the record: a pseudo-header byte with the pseudo-header's version
-- (PSEUDO_HEADER_VERSION; a packet of another is shown as such and not read further), a byte
-- with the row's kind, the port (a
-- length byte and its name, as the interface names it), for an answer the request frame it
-- answers (a length byte and the frame), then the bytes on the line. The direction is in the
-- packet's flags, the record's note (a link event, why a frame was not sent, how long a
-- request waited, what kerv-ctl watch found bytes to be) in the packet's comment. Answers are
-- paired with the requests of their own port, which the packet names: Wireshark gives a Lua
-- dissector neither the interface nor the comment on a first pass without a tree (tshark -2).
--
-- The protocol's names below are the console's own (src/protocol/wire.h, describe.cpp); the
-- project's tests read every command, function and answer through this file and compare its
-- text with the console's.

-- A second copy (one installed for the system, one in the user's own plugin folder) leaves
-- the first one loaded in charge rather than stop Wireshark's start with an error.
local loaded, existing = pcall(Dissector.get, "kerv")
if loaded and existing then
    return
end

local kerv = Proto("kerv", "KERV RS485 步进电机控制板")

-- The protocol's vocabulary ------------------------------------------------------------------

local FRAME_SIZE = 10
local ANSWER_HEADER = { 0xFF, 0xEF }
local FRAME_HEADER = { 0xFF, 0xAA }
local STEP_ANGLE_SCALE = 100
local CHANNEL_MOTOR1, CHANNEL_MOTOR2 = 3, 4
local IO_CHANNEL, IO_SELECTOR = 0x00, 0x05
local MARKER_SET_ID, MARKER_READ_ID = 0xBD, 0xBE
local CODE_ID, CODE_HOMING_OR_IO = 0x00, 0x0C
local CODE_DISTANCE, CODE_SAVE, CODE_READ_DATA = 0x03, 0x0E, 0x0F
local IO_READ_IN3_IN4, IO_READ_IN1_IN2 = 8, 9
local MOTOR1_RECORD, RECORD_SIZE = 7, 30

-- Each command: its code and its name as the operator knows it. Code 0x0C is homing, or the
-- input/output frame with 0 in byte 3 and the selector in byte 5; code 0 the two device-ID
-- frames, told apart by their marker in byte 2.
local COMMANDS = {
    SetStepAngle = { code = 0x01, name = "步进角和细分数设定" },
    ReadArrived = { code = 0x02, name = "读是否运行到位" },
    SetDistance = { code = 0x03, name = "运行距离设定" },
    SetStartFreq = { code = 0x04, name = "运行方向和启动频率设定" },
    SetSpeed = { code = 0x05, name = "加减频率和运行速度设定" },
    Stop = { code = 0x06, name = "停止" },
    Forward = { code = 0x07, name = "正转" },
    Reverse = { code = 0x08, name = "反转" },
    Run = { code = 0x09, name = "运行" },
    SetRunMode = { code = 0x0A, name = "运行模式设定" },
    SetStopMode = { code = 0x0B, name = "停止模式设定" },
    SetHoming = { code = 0x0C, name = "回零设定" },
    Io = { code = 0x0C, name = "输入输出" },
    SetMode5Type = { code = 0x0D, name = "模式5设定" },
    Save = { code = 0x0E, name = "数据保存" },
    ReadData = { code = 0x0F, name = "数据读取" },
    SetId = { code = 0x00, name = "设定ID" },
    ReadId = { code = 0x00, name = "读取ID" },
}

local COMMAND_BY_CODE = {}
for command, info in pairs(COMMANDS) do
    if info.code ~= CODE_ID and info.code ~= CODE_HOMING_OR_IO then
        COMMAND_BY_CODE[info.code] = command
    end
end

-- Where each command carries its values: the parameter, its first byte, its width (low byte
-- first), in the order they stand.
local PARAMS = {
    SetStepAngle = { { "Microsteps", 5, 2 }, { "StepAngle", 7, 1 } },
    SetDistance = { { "Distance", 5, 3 } },
    SetStartFreq = { { "Direction", 5, 1 }, { "StartFreq", 6, 2 } },
    SetSpeed = { { "AccFreq", 5, 2 }, { "Speed", 7, 2 } },
    SetRunMode = { { "RunMode", 5, 1 } },
    SetStopMode = { { "StopMode", 5, 1 } },
    SetHoming = { { "Homing", 5, 1 } },
    Io = { { "IoFunction", 6, 1 } },
    SetMode5Type = { { "Mode5Type", 5, 1 } },
    SetId = { { "NewId", 3, 1 } },
}

-- The run modes the form's panel names, 0 to 4 as "模式1" to "模式5".
local RUN_MODES = 5

-- Each parameter's word and the unit after its value; the input/output function has none,
-- as it names its frame.
local PARAM_WORDS = {
    Microsteps = { "细分数", "" },
    StepAngle = { "步进角", "" },
    Distance = { "运行距离", " 脉冲" },
    Direction = { "运行方向", "" },
    StartFreq = { "启动频率", "" },
    AccFreq = { "加减频率", " HZ" },
    Speed = { "运行速度", " RPM" },
    RunMode = { "运行模式", "" },
    StopMode = { "停止模式", "" },
    Homing = { "回零", "" },
    Mode5Type = { "模式5触发方式", "" },
    NewId = { "新ID", "" },
}

local IO_FUNCTIONS = {
    [0] = "LED熄灭",
    [1] = "LED点亮",
    [2] = "OC1_ON",
    [3] = "OC1_OFF",
    [4] = "OC2_ON",
    [5] = "OC2_OFF",
    [6] = "OC3_ON",
    [7] = "OC3_OFF",
    [8] = "读取IN3\\IN4",
    [9] = "读取IN1\\IN2",
}

-- The readout's motor record: offsets, widths and the parameter each holds.
local RECORD = {
    { "microsteps", 0, 2, "Microsteps" },
    { "step_angle", 2, 1, "StepAngle" },
    { "distance", 7, 3, "Distance" },
    { "direction", 11, 1, "Direction" },
    { "start_freq", 12, 2, "StartFreq" },
    { "acc_freq", 14, 2, "AccFreq" },
    { "speed", 16, 2, "Speed" },
    { "run_mode", 20, 1, "RunMode" },
    { "stop_mode", 21, 1, "StopMode" },
    { "homing", 22, 1, "Homing" },
    { "mode5_type", 23, 1, "Mode5Type" },
}
local RECORD_DEVICE_ID = 24

-- The layout of the pseudo-header that this file reads.
local PSEUDO_HEADER_VERSION = 1

-- The record's rows: the pseudo-header's kind byte.
local KIND = {
    SENT = 1,
    ANSWER = 2,
    SKIPPED = 3,
    DROPPED = 4,
    WRITE_FAILED = 5,
    LINK = 6,
    NO_ANSWER = 7,
    LATE_ANSWER = 8,
    DOUBTFUL = 9,
    ECHO = 10,
}
local KIND_NAMES = {
    [1] = "发送的帧",
    [2] = "应答",
    [3] = "跳过的字节",
    [4] = "丢弃的不完整应答",
    [5] = "未发出的帧",
    [6] = "连接事件",
    [7] = "无应答",
    [8] = "迟到的应答",
    [9] = "可疑的参数读出",
    [10] = "回显",
}

-- The protocol's names in words, as the console says them --------------------------------------

local function le(bytes, first, width)
    local value = 0
    for i = width - 1, 0, -1 do
        local b = bytes[first + i]
        value = value * 256 + (b or 0)
    end
    return value
end

local function has_header(bytes, header)
    return bytes[0] == header[1] and bytes[1] == header[2]
end

local function command_of(frame)
    if frame.n < FRAME_SIZE or not has_header(frame, FRAME_HEADER) then
        return nil
    end
    local code = frame[4]
    if code == CODE_ID then
        if frame[2] == MARKER_SET_ID then
            return "SetId"
        elseif frame[2] == MARKER_READ_ID then
            return "ReadId"
        end
        return nil
    end
    if code == CODE_HOMING_OR_IO then
        if frame[3] == IO_CHANNEL and frame[5] == IO_SELECTOR then
            return "Io"
        end
        return "SetHoming"
    end
    return COMMAND_BY_CODE[code]
end

local function command_name(command, frame)
    if command == "Io" and IO_FUNCTIONS[frame[6]] then
        return IO_FUNCTIONS[frame[6]]
    end
    if command == nil then
        return "未知命令"
    end
    return COMMANDS[command].name
end

local function format_step_angle(value)
    local whole, hundredths = math.floor(value / STEP_ANGLE_SCALE), value % STEP_ANGLE_SCALE
    if hundredths == 0 then
        return tostring(whole)
    end
    local text = string.format("%d.%02d", whole, hundredths)
    return (text:gsub("0$", ""))
end

local function direction_text(value)
    return value == 0 and "反向" or "正向"
end

local function motor_name(channel)
    if channel == CHANNEL_MOTOR1 then
        return "电机1"
    elseif channel == CHANNEL_MOTOR2 then
        return "电机2"
    end
    return "通道 " .. channel
end

-- A run mode with the name the form's panel gives it: "4（模式5）".
local function run_mode_text(value)
    if value < RUN_MODES then
        return string.format("%d（模式%d）", value, value + 1)
    end
    return tostring(value)
end

local function value_text(param, value)
    if param == "StepAngle" then
        return format_step_angle(value)
    elseif param == "Direction" then
        return direction_text(value)
    elseif param == "RunMode" then
        return run_mode_text(value)
    end
    return tostring(value)
end

local function describe_frame(frame)
    local command = command_of(frame)
    if command == nil then
        return "未识别的帧"
    end
    local name = command_name(command, frame)
    local id_frame = command == "SetId" or command == "ReadId"
    local parts = {}
    if not id_frame then
        parts[#parts + 1] = "设备 " .. frame[2]
    end
    if not id_frame and command ~= "Io" then
        parts[#parts + 1] = motor_name(frame[3])
    end
    for _, slot in ipairs(PARAMS[command] or {}) do
        local words = PARAM_WORDS[slot[1]]
        if words then
            parts[#parts + 1] = words[1] .. " " .. value_text(slot[1], le(frame, slot[2], slot[3]))
                .. words[2]
        end
    end
    if #parts == 0 then
        return name
    end
    return name .. "：" .. table.concat(parts, "，")
end

local function answer_kinds(answer)
    local function header(last)
        return answer.n > last and has_header(answer, ANSWER_HEADER)
    end
    local function input(read)
        return header(6) and answer[4] == CODE_HOMING_OR_IO and answer[5] == read
    end
    return {
        distance = header(4) and answer[4] == CODE_DISTANCE,
        save = header(4) and answer[4] == CODE_SAVE,
        readout = header(4) and answer[4] == CODE_READ_DATA,
        in3in4 = input(IO_READ_IN3_IN4),
        in1in2 = input(IO_READ_IN1_IN2),
        device_id = header(3) and answer[2] == MARKER_READ_ID,
    }
end

local function motor_record(readout, motor)
    local base = MOTOR1_RECORD + (motor - 1) * RECORD_SIZE
    local last = base + (motor == 1 and RECORD_DEVICE_ID or 23)
    if readout.n <= last then
        return nil
    end
    local record = {}
    for _, field in ipairs(RECORD) do
        record[field[1]] = le(readout, base + field[2], field[3])
    end
    if motor == 1 then
        record.device_id = readout[base + RECORD_DEVICE_ID]
    end
    return record
end

local function describe_record(r)
    return string.format(
        "细分数 %d，步进角 %s，运行距离 %d，%s，启动频率 %d，加减频率 %d，运行速度 %d，" ..
        "运行模式 %s，停止模式 %d，回零 %d，模式5触发方式 %d",
        r.microsteps, format_step_angle(r.step_angle), r.distance, direction_text(r.direction),
        r.start_freq, r.acc_freq, r.speed, run_mode_text(r.run_mode), r.stop_mode, r.homing,
        r.mode5_type)
end

-- The input states the board reports: the first input of the pair, the second.
local INPUT_PAIRS = { [0x00] = { false, false }, [0x0F] = { true, false },
    [0xF0] = { false, true }, [0xFF] = { true, true } }

local function input_states(state, first)
    local function one(input, active)
        return "IN" .. input .. " " .. (active and "有效" or "无效")
    end
    local pair = INPUT_PAIRS[state]
    if pair then
        return one(first, pair[1]) .. "，" .. one(first + 1, pair[2])
    end
    return string.format("IN%d/IN%d 状态 %02X（不是约定的值）", first, first + 1, state)
end

local function describe_answer(answer, request)
    local kinds = answer_kinds(answer)
    local parts = {}
    if kinds.distance then
        parts[#parts + 1] = "确认：" .. COMMANDS.SetDistance.name
    end
    if kinds.save then
        parts[#parts + 1] = "确认：" .. COMMANDS.Save.name
    end
    if kinds.readout then
        local m1, m2 = motor_record(answer, 1), motor_record(answer, 2)
        if m1 and m2 then
            parts[#parts + 1] = "参数读出：电机1 " .. describe_record(m1) .. "；电机2 " ..
                describe_record(m2) .. "；设备ID " .. m1.device_id
        else
            parts[#parts + 1] = "参数读出（不完整）"
        end
    end
    if kinds.in3in4 then
        parts[#parts + 1] = input_states(answer[6], 3)
    end
    if kinds.in1in2 then
        parts[#parts + 1] = input_states(answer[6], 1)
    end
    if kinds.device_id then
        parts[#parts + 1] = "设备ID：" .. answer[3]
    end
    if #parts > 0 then
        return table.concat(parts, "；")
    end
    if request and request.n > 0 then
        return "应答：" .. command_name(command_of(request), request)
    end
    return "未识别的应答"
end

local function frame_checksum(frame)
    local sum = 0
    for i = 0, 8 do
        sum = sum + (frame[i] or 0)
    end
    return sum % 256
end

-- Bytes of a range as a table indexed from 0, with its length in n.
local function bytes_of(range)
    local t = { n = 0 }
    if range == nil then
        return t
    end
    local length = range:len()
    for i = 0, length - 1 do
        t[i] = range(i, 1):uint()
    end
    t.n = length
    return t
end

local function kept_part(length, kept)
    if length > kept then
        return "（记录前 " .. kept .. " 个）"
    end
    return ""
end

-- Fields ---------------------------------------------------------------------------------------

local f = {
    version = ProtoField.uint8("kerv.version", "伪头版本", base.DEC),
    kind = ProtoField.uint8("kerv.kind", "记录类型", base.DEC, KIND_NAMES),
    direction = ProtoField.string("kerv.direction", "方向"),
    meaning = ProtoField.string("kerv.meaning", "含义"),
    note = ProtoField.string("kerv.note", "备注"),
    request_length = ProtoField.uint8("kerv.request_length", "所答请求帧的长度"),
    request = ProtoField.bytes("kerv.request", "所答请求帧", base.SPACE),
    request_in = ProtoField.framenum("kerv.request_in", "请求在", base.NONE, frametype.REQUEST),
    response_in = ProtoField.framenum("kerv.response_in", "应答在", base.NONE, frametype.RESPONSE),
    port = ProtoField.string("kerv.port", "串口"),
    rtt = ProtoField.relative_time("kerv.rtt", "往返时间"),
    header = ProtoField.bytes("kerv.header", "帧头", base.SPACE),
    address = ProtoField.uint8("kerv.address", "设备地址", base.DEC),
    marker = ProtoField.uint8("kerv.id_marker", "设备ID标记", base.HEX),
    channel = ProtoField.uint8("kerv.channel", "电机通道", base.DEC),
    code = ProtoField.uint8("kerv.code", "命令码", base.HEX),
    command = ProtoField.string("kerv.command", "命令"),
    io_selector = ProtoField.uint8("kerv.io_selector", "输入输出选择", base.HEX),
    io_function = ProtoField.uint8("kerv.io_function", "输入输出功能", base.DEC, IO_FUNCTIONS),
    checksum = ProtoField.uint8("kerv.checksum", "校验和", base.HEX),
    checksum_ok = ProtoField.bool("kerv.checksum.ok", "校验和正确"),
    device_id = ProtoField.uint8("kerv.device_id", "设备ID", base.DEC),
    input_state = ProtoField.uint8("kerv.input_state", "输入状态", base.HEX),
    readout_motor = ProtoField.string("kerv.readout.motor", "电机参数"),
    in1 = ProtoField.bool("kerv.in1", "IN1", base.NONE, { "有效", "无效" }),
    in2 = ProtoField.bool("kerv.in2", "IN2", base.NONE, { "有效", "无效" }),
    in3 = ProtoField.bool("kerv.in3", "IN3", base.NONE, { "有效", "无效" }),
    in4 = ProtoField.bool("kerv.in4", "IN4", base.NONE, { "有效", "无效" }),
    skipped = ProtoField.bytes("kerv.skipped", "跳过的字节", base.SPACE),
    dropped = ProtoField.bytes("kerv.dropped", "丢弃的字节", base.SPACE),
    length = ProtoField.uint32("kerv.length", "线上的字节数"),
}
-- Each parameter as a number, in a frame that sets it and in the readout alike, so that a
-- filter (kerv.speed >= 300) and a graph take it; the step angle in degrees.
local PARAM_FIELDS = {
    Microsteps = ProtoField.uint16("kerv.microsteps", "细分数"),
    StepAngle = ProtoField.double("kerv.step_angle", "步进角"),
    Distance = ProtoField.uint24("kerv.distance", "运行距离（脉冲）"),
    Direction = ProtoField.uint8("kerv.run_direction", "运行方向", base.DEC,
        { [0] = "反向", [1] = "正向" }),
    StartFreq = ProtoField.uint16("kerv.start_freq", "启动频率"),
    AccFreq = ProtoField.uint16("kerv.acc_freq", "加减频率（HZ）"),
    Speed = ProtoField.uint16("kerv.speed", "运行速度（RPM）"),
    RunMode = ProtoField.uint8("kerv.run_mode", "运行模式"),
    StopMode = ProtoField.uint8("kerv.stop_mode", "停止模式"),
    Homing = ProtoField.uint8("kerv.homing", "回零"),
    Mode5Type = ProtoField.uint8("kerv.mode5_type", "模式5触发方式"),
    NewId = ProtoField.uint8("kerv.new_id", "新ID"),
}
local all_fields = {}
for _, field in pairs(f) do
    all_fields[#all_fields + 1] = field
end
for _, field in pairs(PARAM_FIELDS) do
    all_fields[#all_fields + 1] = field
end
kerv.fields = all_fields

local e = {
    checksum_bad = ProtoExpert.new("kerv.checksum.bad", "校验和不对", expert.group.CHECKSUM,
        expert.severity.WARN),
    skipped = ProtoExpert.new("kerv.skipped.expert", "跳过的字节：不是应答", expert.group.UNDECODED,
        expert.severity.WARN),
    dropped = ProtoExpert.new("kerv.dropped.expert", "不完整的应答，已丢弃",
        expert.group.UNDECODED, expert.severity.WARN),
    no_answer = ProtoExpert.new("kerv.no_answer", "无应答", expert.group.RESPONSE_CODE,
        expert.severity.WARN),
    late = ProtoExpert.new("kerv.late", "迟到的应答", expert.group.SEQUENCE, expert.severity.NOTE),
    not_sent = ProtoExpert.new("kerv.not_sent", "未发出", expert.group.RESPONSE_CODE,
        expert.severity.ERROR),
    link = ProtoExpert.new("kerv.link", "连接事件", expert.group.COMMENTS_GROUP, expert.severity.CHAT),
}
kerv.experts = { e.checksum_bad, e.skipped, e.dropped, e.no_answer, e.late, e.not_sent, e.link }

local comment_field = Field.new("frame.comment")

-- Requests and answers paired --------------------------------------------------------------

-- Per port, the frames sent so far (first pass): the frame's hex, its packet and time, and
-- whether a no-answer row said it timed out or an answer came to it.
local sent_by_port = {}
-- Per packet, what it was paired with.
local paired = {}

function kerv.init()
    sent_by_port = {}
    paired = {}
end

local function hex_of(bytes)
    local out = {}
    for i = 0, bytes.n - 1 do
        out[#out + 1] = string.format("%02X", bytes[i])
    end
    return table.concat(out, " ")
end

local function remember_sent(pinfo, port, frame)
    if pinfo.visited then
        return
    end
    local list = sent_by_port[port]
    if not list then
        list = {}
        sent_by_port[port] = list
    end
    list[#list + 1] = { hex = hex_of(frame), number = pinfo.number, time = pinfo.abs_ts }
end

-- The frame sent that an answer, a late answer or a no-answer row (`kind`) is about: of the
-- frames sent before it on its port with these bytes, the newest still open to it (not
-- answered yet; for a late answer one that timed out, for the others one that did not),
-- else the newest.
local function pair_with(pinfo, port, request, kind)
    local entry = paired[pinfo.number]
    if entry == nil and not pinfo.visited then
        local list = sent_by_port[port] or {}
        local hex = hex_of(request)
        local chosen, newest
        for i = #list, 1, -1 do
            local sent = list[i]
            if sent.hex == hex and sent.number < pinfo.number then
                newest = newest or sent
                if not sent.answered and (kind == KIND.LATE_ANSWER) == (sent.timed_out == true) then
                    chosen = sent
                    break
                end
            end
        end
        chosen = chosen or newest
        if chosen then
            -- To the microsecond the capture is stamped in.
            local micros = math.floor((pinfo.abs_ts - chosen.time) * 1e6 + 0.5)
            entry = { number = chosen.number, rtt = NSTime.new(math.floor(micros / 1e6),
                (micros % 1000000) * 1000) }
            paired[pinfo.number] = entry
            if kind == KIND.NO_ANSWER then
                chosen.timed_out = true
            else
                chosen.answered = true
                paired[chosen.number] = paired[chosen.number] or { answer = pinfo.number }
            end
        end
    end
    return entry
end

-- Trees ----------------------------------------------------------------------------------------

-- A parameter's bytes as its number, shown in the record's words.
local function add_param(tree, range, param, value)
    local words = PARAM_WORDS[param]
    local number = param == "StepAngle" and value / STEP_ANGLE_SCALE or value
    tree:add(PARAM_FIELDS[param], range, number):set_text(
        words[1] .. " " .. value_text(param, value) .. words[2])
end

local function add_frame(tree, range, frame)
    local t = tree:add(kerv, range, "帧：" .. describe_frame(frame))
    if frame.n < FRAME_SIZE then
        return
    end
    t:add(f.header, range(0, 2))
    local command = command_of(frame)
    if command == "SetId" or command == "ReadId" then
        t:add(f.marker, range(2, 1))
    else
        t:add(f.address, range(2, 1))
    end
    if command ~= "SetId" then
        local item = t:add(f.channel, range(3, 1))
        if command ~= "Io" and command ~= "ReadId" then
            item:append_text("（" .. motor_name(frame[3]) .. "）")
        end
    end
    t:add(f.code, range(4, 1))
    t:add(f.command, range(4, 1), command_name(command, frame))
    if command == "Io" then
        t:add(f.io_selector, range(5, 1))
        t:add(f.io_function, range(6, 1))
    end
    for _, slot in ipairs(PARAMS[command] or {}) do
        if PARAM_WORDS[slot[1]] then
            add_param(t, range(slot[2], slot[3]), slot[1], le(frame, slot[2], slot[3]))
        end
    end
    local expected = frame_checksum(frame)
    local item = t:add(f.checksum, range(9, 1))
    if frame[9] == expected then
        item:append_text("（正确）")
        item:add(f.checksum_ok, range(9, 1), true):set_generated()
    else
        item:append_text(string.format("（不对：应为 0x%02X）", expected))
        item:add(f.checksum_ok, range(9, 1), false):set_generated()
        item:add_proto_expert_info(e.checksum_bad)
    end
end

local function add_answer(tree, range, answer, request)
    local t = tree:add(kerv, range, "应答：" .. describe_answer(answer, request))
    if answer.n < 5 then
        return
    end
    t:add(f.header, range(0, 2))
    local kinds = answer_kinds(answer)
    if kinds.device_id then
        t:add(f.marker, range(2, 1))
        t:add(f.device_id, range(3, 1))
    else
        t:add(f.address, range(2, 1))
        t:add(f.channel, range(3, 1))
    end
    t:add(f.code, range(4, 1))
    if (kinds.in1in2 or kinds.in3in4) then
        t:add(f.io_function, range(5, 1))
        local first = kinds.in1in2 and 1 or 3
        local state = t:add(f.input_state, range(6, 1))
        state:append_text("（" .. input_states(answer[6], first) .. "）")
        local pair = INPUT_PAIRS[answer[6]]
        if pair then
            state:add(f["in" .. first], range(6, 1), pair[1])
            state:add(f["in" .. (first + 1)], range(6, 1), pair[2])
        end
    end
    if kinds.readout then
        for motor = 1, 2 do
            local r = motor_record(answer, motor)
            local base = MOTOR1_RECORD + (motor - 1) * RECORD_SIZE
            if r and range:len() >= base + RECORD_SIZE then
                local m = t:add(f.readout_motor, range(base, RECORD_SIZE), "电机" .. motor)
                for _, field in ipairs(RECORD) do
                    add_param(m, range(base + field[2], field[3]), field[4], r[field[1]])
                end
                if motor == 1 then
                    m:add(f.device_id, range(base + RECORD_DEVICE_ID, 1))
                end
            end
        end
    end
end

-- The frames among skipped bytes, as kerv-ctl watch finds another master's: each header and
-- the nine bytes after it shown as a frame, its checksum right or wrong.
local function add_frames_in(tree, range, bytes)
    local i = 0
    while i + FRAME_SIZE <= bytes.n do
        if bytes[i] == FRAME_HEADER[1] and bytes[i + 1] == FRAME_HEADER[2] then
            local frame = { n = FRAME_SIZE }
            for j = 0, FRAME_SIZE - 1 do
                frame[j] = bytes[i + j]
            end
            add_frame(tree, range(i, FRAME_SIZE), frame)
            i = i + FRAME_SIZE
        else
            i = i + 1
        end
    end
end

-- The dissector --------------------------------------------------------------------------------

function kerv.dissector(tvb, pinfo, tree)
    if tvb:len() < 2 then
        return 0
    end
    pinfo.cols.protocol = "KERV"
    local version = tvb(0, 1):uint()
    if version ~= PSEUDO_HEADER_VERSION then
        pinfo.cols.info = "未知的伪头版本 " .. version
        tree:add(kerv, tvb(), "KERV：未知的伪头版本 " .. version):add(f.version, tvb(0, 1))
        return tvb:len()
    end
    local kind = tvb(1, 1):uint()
    local m = tvb:len() >= 3 and tvb(2, 1):uint() or 0
    local port_range = m > 0 and tvb:len() >= 3 + m and tvb(3, m) or nil
    local port = port_range and port_range:string(ENC_UTF_8) or ""
    local offset = 3 + m
    local request_range
    if kind == KIND.ANSWER or kind == KIND.LATE_ANSWER then
        local n = tvb:len() > offset and tvb(offset, 1):uint() or 0
        if n > 0 and tvb:len() >= offset + 1 + n then
            request_range = tvb(offset + 1, n)
        end
        offset = offset + 1 + n
    end
    local data = offset < tvb:len() and tvb(offset) or nil
    local bytes = bytes_of(data)
    local request = bytes_of(request_range)
    local comment = comment_field()
    local note = comment and tostring(comment.value) or ""
    -- The bytes on the line, of which the packet may keep only the first.
    local length = pinfo.len - offset

    local meaning
    local direction = "—"
    if kind == KIND.SENT then
        meaning = describe_frame(bytes)
        direction = "发送"
    elseif kind == KIND.ANSWER then
        meaning = describe_answer(bytes, request)
        direction = "接收"
    elseif kind == KIND.SKIPPED then
        -- kerv-ctl watch says what it found the bytes to be: another master's frame, or none.
        meaning = note ~= "" and note or
            ("未识别：" .. length .. " 字节，不是应答" .. kept_part(length, bytes.n))
        direction = "接收"
    elseif kind == KIND.DROPPED then
        meaning = "不完整的应答，已丢弃：" .. length .. " 字节" .. kept_part(length, bytes.n)
        direction = "接收"
    elseif kind == KIND.WRITE_FAILED then
        meaning = "未发出：" .. describe_frame(bytes) .. note
        direction = "发送"
    elseif kind == KIND.LINK or kind == KIND.DOUBTFUL then
        meaning = note
    elseif kind == KIND.NO_ANSWER then
        meaning = "无应答：" .. describe_frame(bytes) .. "（等了 " .. note .. " 毫秒）"
    elseif kind == KIND.LATE_ANSWER then
        meaning = "迟到的应答（“" .. command_name(command_of(request), request) .. "”已等了 " ..
            note .. " 毫秒）：" .. describe_answer(bytes, request)
        direction = "接收"
    elseif kind == KIND.ECHO then
        meaning = "回显：" .. describe_frame(bytes)
        direction = "接收"
    else
        meaning = "未知的记录类型 " .. kind
    end
    pinfo.cols.info = meaning
    if direction == "发送" then
        pinfo.cols.src = "上位机"
        pinfo.cols.dst = bytes.n > 2 and (command_of(bytes) == "SetId" or command_of(bytes) == "ReadId")
            and "所有设备" or ("设备 " .. (bytes[2] or "?"))
    elseif direction == "接收" then
        pinfo.cols.src = "控制板"
        pinfo.cols.dst = "上位机"
    end

    local root = tree:add(kerv, tvb(), "KERV：" .. meaning)
    root:add(f.version, tvb(0, 1))
    root:add(f.kind, tvb(1, 1))
    root:add(f.direction, direction):set_generated()
    root:add(f.meaning, meaning):set_generated()
    if note ~= "" then
        root:add(f.note, note):set_generated()
    end
    if port_range then
        root:add(f.port, port_range, port)
    end
    if kind == KIND.ANSWER or kind == KIND.LATE_ANSWER then
        root:add(f.request_length, tvb(3 + m, 1))
        if request_range then
            root:add(f.request, request_range)
        end
    end

    if kind == KIND.SENT then
        remember_sent(pinfo, port, bytes)
        local entry = paired[pinfo.number]
        if entry and entry.answer then
            root:add(f.response_in, entry.answer):set_generated()
        end
    end
    if (kind == KIND.ANSWER or kind == KIND.LATE_ANSWER or kind == KIND.NO_ANSWER) then
        local pairing = kind == KIND.NO_ANSWER and bytes or request
        if pairing.n > 0 then
            local entry = pair_with(pinfo, port, pairing, kind)
            if entry and entry.number then
                root:add(f.request_in, entry.number):set_generated()
                if kind ~= KIND.NO_ANSWER then
                    root:add(f.rtt, entry.rtt):set_generated()
                end
            end
        end
    end

    if data then
        if kind == KIND.SENT or kind == KIND.WRITE_FAILED or kind == KIND.NO_ANSWER
            or kind == KIND.ECHO then
            add_frame(root, data, bytes)
        elseif kind == KIND.ANSWER or kind == KIND.LATE_ANSWER then
            add_answer(root, data, bytes, request)
        elseif kind == KIND.SKIPPED then
            root:add(f.skipped, data):add_proto_expert_info(e.skipped)
            add_frames_in(root, data, bytes)
        elseif kind == KIND.DROPPED then
            root:add(f.dropped, data):add_proto_expert_info(e.dropped)
        end
    end
    if kind == KIND.SKIPPED or kind == KIND.DROPPED then
        root:add(f.length, length):set_generated()
    end
    if kind == KIND.NO_ANSWER then
        root:add_proto_expert_info(e.no_answer)
    elseif kind == KIND.LATE_ANSWER then
        root:add_proto_expert_info(e.late)
    elseif kind == KIND.WRITE_FAILED then
        root:add_proto_expert_info(e.not_sent)
    elseif kind == KIND.LINK then
        root:add_proto_expert_info(e.link)
    end
    return tvb:len()
end

-- A capture of link type 147 opens decoded, with no set-up.
local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encap, kerv)
