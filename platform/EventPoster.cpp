#include "platform/EventPoster.h"

#include <array>
#include <utility>

#include "platform/Installed.h"

namespace marv::platform {

namespace {

// X keysyms (the X protocol's numbers): Latin-1 keys are their character codes, the others
// below. Zero marks a code that the ANSI layout does not have.
constexpr std::uint32_t kBackSpace = 0xff08;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kClear = 0xff0b;
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint32_t kHome = 0xff50;
constexpr std::uint32_t kLeft = 0xff51;
constexpr std::uint32_t kUp = 0xff52;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kDown = 0xff54;
constexpr std::uint32_t kPageUp = 0xff55;
constexpr std::uint32_t kPageDown = 0xff56;
constexpr std::uint32_t kEnd = 0xff57;
constexpr std::uint32_t kHelp = 0xff6a;
constexpr std::uint32_t kKpEnter = 0xff8d;
constexpr std::uint32_t kKpMultiply = 0xffaa;
constexpr std::uint32_t kKpAdd = 0xffab;
constexpr std::uint32_t kKpSubtract = 0xffad;
constexpr std::uint32_t kKpDecimal = 0xffae;
constexpr std::uint32_t kKpDivide = 0xffaf;
constexpr std::uint32_t kKp0 = 0xffb0;
constexpr std::uint32_t kKpEqual = 0xffbd;
constexpr std::uint32_t kF1 = 0xffbe;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kShiftR = 0xffe2;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kControlR = 0xffe4;
constexpr std::uint32_t kCapsLock = 0xffe5;
constexpr std::uint32_t kAltL = 0xffe9;
constexpr std::uint32_t kAltR = 0xffea;
constexpr std::uint32_t kSuperL = 0xffeb;
constexpr std::uint32_t kSuperR = 0xffec;
constexpr std::uint32_t kDelete = 0xffff;
constexpr std::uint32_t kPause = 0xff13;
constexpr std::uint32_t kScrollLock = 0xff14;
constexpr std::uint32_t kPrint = 0xff61;
constexpr std::uint32_t kInsert = 0xff63;
constexpr std::uint32_t kMenu = 0xff67;
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kKpBegin = 0xff9d;
constexpr std::uint32_t kKpSeparator = 0xffac;
constexpr std::uint32_t kAudioLowerVolume = 0x1008ff11;
constexpr std::uint32_t kAudioMute = 0x1008ff12;
constexpr std::uint32_t kAudioRaiseVolume = 0x1008ff13;

constexpr std::uint32_t f(int n) {
    return kF1 + static_cast<std::uint32_t>(n - 1);
}
constexpr std::uint32_t kp(int n) {
    return kKp0 + static_cast<std::uint32_t>(n);
}

// Indexed by macOS virtual key code, 0..126. Command is the Super key, Option the Alt key.
constexpr std::array<std::uint32_t, 127> kMacKeysyms = {
    'a',
    's',
    'd',
    'f',
    'h',
    'g',
    'z',
    'x',
    'c',
    'v',  // 0..9
    0,
    'b',
    'q',
    'w',
    'e',
    'r',
    'y',
    't',
    '1',
    '2',  // 10..19
    '3',
    '4',
    '6',
    '5',
    '=',
    '9',
    '7',
    '-',
    '8',
    '0',  // 20..29
    ']',
    'o',
    'u',
    '[',
    'i',
    'p',
    kReturn,
    'l',
    'j',
    '\'',  // 30..39
    'k',
    ';',
    '\\',
    ',',
    '/',
    'n',
    'm',
    '.',
    kTab,
    ' ',  // 40..49
    '`',
    kBackSpace,
    0,
    kEscape,
    kSuperR,
    kSuperL,
    kShiftL,
    kCapsLock,
    kAltL,
    kControlL,  // 50..59
    kShiftR,
    kAltR,
    kControlR,
    0,
    f(17),
    kKpDecimal,
    0,
    kKpMultiply,
    0,
    kKpAdd,  // 60..69
    0,
    kClear,
    kAudioRaiseVolume,
    kAudioLowerVolume,
    kAudioMute,
    kKpDivide,
    kKpEnter,
    0,
    kKpSubtract,
    f(18),  // 70..79
    f(19),
    kKpEqual,
    kp(0),
    kp(1),
    kp(2),
    kp(3),
    kp(4),
    kp(5),
    kp(6),
    kp(7),  // 80..89
    f(20),
    kp(8),
    kp(9),
    0,
    0,
    0,
    f(5),
    f(6),
    f(7),
    f(3),  // 90..99
    f(8),
    f(9),
    0,
    f(11),
    0,
    f(13),
    f(16),
    f(14),
    0,
    f(10),  // 100..109
    0,
    f(12),
    0,
    f(15),
    kHelp,
    kHome,
    kPageUp,
    kDelete,
    f(4),
    kEnd,  // 110..119
    f(2),
    kPageDown,
    f(1),
    kLeft,
    kRight,
    kDown,
    kUp,  // 120..126
};

// Windows virtual-key codes (0..255) that a key sends, and their keysyms. Letters (65..90) and
// digits (48..57) are their upper-case and digit characters there and lower-case keysyms here.
struct PcKey {
    std::int64_t code;
    std::uint32_t keysym;
};

constexpr PcKey kPcKeys[] = {
    {8, kBackSpace},  {9, kTab},           {12, kKpBegin},  // keypad 5 without Num Lock
    {13, kReturn},    {16, kShiftL},       {17, kControlL},    {18, kAltL},
    {19, kPause},     {20, kCapsLock},     {27, kEscape},      {32, ' '},
    {33, kPageUp},    {34, kPageDown},     {35, kEnd},         {36, kHome},
    {37, kLeft},      {38, kUp},           {39, kRight},       {40, kDown},
    {44, kPrint},     {45, kInsert},       {46, kDelete},      {59, ';'},  // Firefox
    {61, '='},                                                             // Firefox
    {91, kSuperL},    {92, kSuperR},       {93, kMenu},        {106, kKpMultiply},
    {107, kKpAdd},    {108, kKpSeparator}, {109, kKpSubtract}, {110, kKpDecimal},
    {111, kKpDivide}, {144, kNumLock},     {145, kScrollLock}, {160, kShiftL},
    {161, kShiftR},   {162, kControlL},    {163, kControlR},   {164, kAltL},
    {165, kAltR},     {173, '-'},  // Firefox
    {186, ';'},       {187, '='},          {188, ','},         {189, '-'},
    {190, '.'},       {191, '/'},          {192, '`'},         {219, '['},
    {220, '\\'},      {221, ']'},          {222, '\''},        {224, kSuperL},  // Firefox's Meta
    {226, '<'},  // the extra key of ISO keyboards
};

}  // namespace

std::optional<std::uint32_t> EventPoster::keysymForPcKeyCode(std::int64_t pcKeyCode) {
    if (pcKeyCode >= 'A' && pcKeyCode <= 'Z') {
        return static_cast<std::uint32_t>(pcKeyCode - 'A' + 'a');
    }
    if (pcKeyCode >= '0' && pcKeyCode <= '9') {
        return static_cast<std::uint32_t>(pcKeyCode);
    }
    if (pcKeyCode >= 96 && pcKeyCode <= 105) {
        return kp(static_cast<int>(pcKeyCode - 96));
    }
    if (pcKeyCode >= 112 && pcKeyCode <= 135) {
        return f(static_cast<int>(pcKeyCode - 111));
    }
    for (const auto& key : kPcKeys) {
        if (key.code == pcKeyCode) {
            return key.keysym;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> EventPoster::keysymForMacKeyCode(std::int64_t macKeyCode) {
    if (macKeyCode < 0 || macKeyCode >= static_cast<std::int64_t>(kMacKeysyms.size())) {
        return std::nullopt;
    }
    const auto keysym = kMacKeysyms[static_cast<std::size_t>(macKeyCode)];
    if (keysym == 0) {
        return std::nullopt;
    }
    return keysym;
}

bool EventPoster::keyDownMac(std::int64_t macKeyCode) {
    const auto keysym = keysymForMacKeyCode(macKeyCode);
    return keysym && keyDown(*keysym);
}

bool EventPoster::keyUpMac(std::int64_t macKeyCode) {
    const auto keysym = keysymForMacKeyCode(macKeyCode);
    return keysym && keyUp(*keysym);
}

bool EventPoster::keyPressMac(std::int64_t macKeyCode) {
    const auto keysym = keysymForMacKeyCode(macKeyCode);
    return keysym && keyPress(*keysym);
}

std::shared_ptr<EventPoster> EventPoster::get() {
    return Installed<EventPoster>::get("event poster");
}

void EventPoster::install(std::shared_ptr<EventPoster> poster) {
    Installed<EventPoster>::install(std::move(poster));
}

}  // namespace marv::platform
