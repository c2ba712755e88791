// Drives tamblor's port dialog from outside, the way a user would, and prints
// what it shows: the end-to-end tests run it next to tamblor.exe under wine.
//
//   tamblor_dialog_driver STEP...
//
//   wait          wait (up to 20 s) for a dialog other than the last one seen
//   state         print caption, OK state, position, port items and baud box
//   texts         print the dialog's fixed texts and the rate entries
//   type:TEXT     replace the baud box's text by typing TEXT
//   pick:N        choose entry N of the baud box's list
//   port:N        choose entry N of the port list
//   move:X,Y      move the dialog so that its top-left corner is at X,Y
//   ok | cancel | close | enter    press OK, Cancel, the close box or Enter
//   gone          wait (up to 20 s) until the last dialog seen has closed
//   devchange     tell the dialog that devices have changed
//   count:N       wait (up to 20 s) until the port list holds N items
//   marks:N       wait (up to 20 s) until N port items carry the busy mark
//   box:yes | box:no   wait (up to 20 s) for a message box captioned "tamblor",
//                 print its text and press the button
//   addport:INSTANCE:COMn[:FRIENDLY NAME]   register a device of the ports class
//   delport:INSTANCE | clearports           remove one or all of them
//
// wine lists the ports class's devices from the registry, so registering one
// there is plugging it in. Items of the port list live in tamblor's memory;
// they are read there.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPortListId = 101;
constexpr int kBaudBoxId = 102;
constexpr DWORD kWaitMs = 20000;
constexpr UINT kSendTimeoutMs = 5000;
constexpr wchar_t kDevices[] = L"System\\CurrentControlSet\\Enum\\ROOT\\PORTS";
constexpr wchar_t kPortsClass[] = L"{4d36e978-e325-11ce-bfc1-08002be10318}";

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

void say(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

std::wstring windowText(HWND window) {
    wchar_t text[512] = {};
    send(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct Search {
    HWND skip;  // the dialog seen before, which does not count
    HWND found;
};

BOOL CALLBACK findDialog(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    if (window == search.skip || !IsWindowVisible(window) || className(window) != L"#32770") return TRUE;
    HWND list = GetDlgItem(window, kPortListId);
    if (list == nullptr || className(list) != L"ComboBoxEx32") return TRUE;
    search.found = window;
    return FALSE;
}

HWND waitForNew(HWND previous) {
    ULONGLONG deadline = GetTickCount64() + kWaitMs;
    for (;;) {
        Search search{previous, nullptr};
        EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        if (GetTickCount64() > deadline) return nullptr;
        Sleep(50);
    }
}

bool waitGone(HWND dialog) {
    ULONGLONG deadline = GetTickCount64() + kWaitMs;
    while (IsWindow(dialog)) {
        if (GetTickCount64() > deadline) return false;
        Sleep(50);
    }
    return true;
}

// Polls until `done` holds; the dialog works on its own time (timer, probes).
template <typename Condition>
bool waitUntil(Condition done) {
    ULONGLONG deadline = GetTickCount64() + kWaitMs;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(50);
    }
    return true;
}

BOOL CALLBACK findBox(HWND window, LPARAM param) {
    if (!IsWindowVisible(window) || className(window) != L"#32770" || windowText(window) != L"tamblor") return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}

// A message box: its text is the static control 0xFFFF.
bool answerBox(bool yes) {
    HWND box = nullptr;
    if (!waitUntil([&] {
            EnumWindows(findBox, reinterpret_cast<LPARAM>(&box));
            return box != nullptr;
        })) {
        say("no message box");
        return false;
    }
    say("box: " + utf8(windowText(GetDlgItem(box, 0xFFFF))));
    send(GetDlgItem(box, yes ? IDYES : IDNO), BM_CLICK, 0, 0);
    return true;
}

bool setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// "0001:COM5:Some Adapter": the device key, its class and name, and the
// port name under its device parameters.
bool addPort(const std::string& description) {
    std::size_t first = description.find(':');
    if (first == std::string::npos) return false;
    std::size_t second = description.find(':', first + 1);
    std::wstring instance = wide(description.substr(0, first));
    std::wstring port = wide(
        description.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    std::wstring path = std::wstring(kDevices) + L"\\" + instance;
    HKEY device = nullptr, parameters = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &device, nullptr))
        return false;
    bool ok = setText(device, L"ClassGUID", kPortsClass) && setText(device, L"Class", L"Ports");
    if (second != std::string::npos) ok = ok && setText(device, L"FriendlyName", wide(description.substr(second + 1)));
    ok = ok && RegCreateKeyExW(device, L"Device Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters,
                               nullptr) == ERROR_SUCCESS;
    if (parameters != nullptr) {
        ok = ok && setText(parameters, L"PortName", port);
        RegCloseKey(parameters);
    }
    RegCloseKey(device);
    return ok;
}

bool deletePorts(const std::wstring& below) {
    std::wstring path = std::wstring(kDevices) + (below.empty() ? L"" : L"\\" + below);
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (status == ERROR_SUCCESS && !below.empty()) return true;
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
        return true;
    }
    return false;
}

// CBEM_GETITEMW needs its record in the address space of the list's owner.
struct PortItem {
    std::wstring text;
    LPARAM data = 0;
    int overlay = 0;
};

bool readPortItem(HWND list, int index, PortItem& out) {
    DWORD process = 0;
    GetWindowThreadProcessId(list, &process);
    HANDLE owner = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (owner == nullptr) return false;
    constexpr int kTextChars = 128;
    SIZE_T size = sizeof(COMBOBOXEXITEMW) + kTextChars * sizeof(wchar_t);
    auto* remote = static_cast<BYTE*>(VirtualAllocEx(owner, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    bool ok = false;
    if (remote != nullptr) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_LPARAM | CBEIF_OVERLAY;
        item.iItem = index;
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof item);
        item.cchTextMax = kTextChars;
        wchar_t text[kTextChars] = {};
        ok = WriteProcessMemory(owner, remote, &item, sizeof item, nullptr) &&
             send(list, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote)) != 0 &&
             ReadProcessMemory(owner, remote, &item, sizeof item, nullptr) &&
             ReadProcessMemory(owner, remote + sizeof item, text, sizeof text, nullptr);
        text[kTextChars - 1] = L'\0';
        out = {text, item.lParam, item.iOverlay};
        VirtualFreeEx(owner, remote, 0, MEM_RELEASE);
    }
    CloseHandle(owner);
    return ok;
}

std::string number(LRESULT value) { return std::to_string(static_cast<long long>(value)); }

int busyMarks(HWND list) {
    constexpr int kBusyOverlay = 2;
    int marks = 0;
    LRESULT count = send(list, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        PortItem item;
        if (readPortItem(list, i, item) && item.overlay == kBusyOverlay) ++marks;
    }
    return marks;
}

void printState(HWND dialog) {
    say("caption: " + utf8(windowText(dialog)));
    say(std::string("ok: ") + (IsWindowEnabled(GetDlgItem(dialog, IDOK)) ? "enabled" : "disabled"));
    RECT frame{};
    GetWindowRect(dialog, &frame);
    say("position: " + std::to_string(frame.left) + "," + std::to_string(frame.top));
    HWND list = GetDlgItem(dialog, kPortListId);
    LRESULT count = send(list, CB_GETCOUNT, 0, 0);
    say("ports: " + number(count) + " selected " + number(send(list, CB_GETCURSEL, 0, 0)));
    for (int i = 0; i < count; ++i) {
        PortItem item;
        if (!readPortItem(list, i, item)) {
            say("port item " + std::to_string(i) + " unreadable");
            continue;
        }
        say("port " + std::to_string(i) + ": " + utf8(item.text) + " | data " + number(item.data) + " | overlay " +
            std::to_string(item.overlay));
    }
    HWND box = GetDlgItem(dialog, kBaudBoxId);
    say("baud: " + utf8(windowText(box)) + " | selected " + number(send(box, CB_GETCURSEL, 0, 0)));
}

BOOL CALLBACK printStatic(HWND child, LPARAM) {
    std::wstring name = className(child);
    if (name == L"Static" || name == L"Button") say(utf8(name) + ": " + utf8(windowText(child)));
    return TRUE;
}

void printTexts(HWND dialog) {
    EnumChildWindows(dialog, printStatic, 0);
    HWND box = GetDlgItem(dialog, kBaudBoxId);
    LRESULT count = send(box, CB_GETCOUNT, 0, 0);
    std::string rates;
    for (int i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        send(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        rates += (i == 0 ? "" : ", ") + utf8(text) + "=" + number(send(box, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    }
    say("rates: " + rates);
}

// Types into the box's edit field as the keyboard would: its change
// notification reaches the dialog only for such input.
void typeText(HWND dialog, const std::string& text) {
    HWND box = GetDlgItem(dialog, kBaudBoxId);
    HWND edit = FindWindowExW(box, nullptr, L"Edit", nullptr);
    send(edit, EM_SETSEL, 0, -1);
    send(edit, WM_CLEAR, 0, 0);
    for (wchar_t c : wide(text)) send(edit, WM_CHAR, c, 1);
}

// A choice from a drop-down list: the list's selection changes and the combo
// box tells its dialog.
void pick(HWND dialog, int id, int entry) {
    HWND box = GetDlgItem(dialog, id);
    send(box, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    send(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

bool step(const std::string& word, HWND& dialog) {
    auto argument = [&](std::size_t prefix) { return word.substr(prefix); };
    if (word == "wait") {
        dialog = waitForNew(dialog);
        if (dialog == nullptr) say("no dialog");
        return dialog != nullptr;
    }
    if (word == "gone") {
        bool closed = dialog == nullptr || waitGone(dialog);
        say(closed ? "closed" : "still open");
        return closed;
    }
    if (word == "box:yes" || word == "box:no") return answerBox(word == "box:yes");
    if (word.rfind("addport:", 0) == 0) return addPort(argument(8));
    if (word.rfind("delport:", 0) == 0) return deletePorts(wide(argument(8)));
    if (word == "clearports") return deletePorts(L"");
    if (dialog == nullptr) return false;
    if (word == "state") {
        printState(dialog);
    } else if (word == "texts") {
        printTexts(dialog);
    } else if (word.rfind("type:", 0) == 0) {
        typeText(dialog, argument(5));
    } else if (word.rfind("pick:", 0) == 0) {
        pick(dialog, kBaudBoxId, std::atoi(argument(5).c_str()));
    } else if (word.rfind("port:", 0) == 0) {
        pick(dialog, kPortListId, std::atoi(argument(5).c_str()));
    } else if (word.rfind("move:", 0) == 0) {
        int x = 0, y = 0;
        std::sscanf(argument(5).c_str(), "%d,%d", &x, &y);
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (word == "ok" || word == "cancel") {
        send(GetDlgItem(dialog, word == "ok" ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
    } else if (word == "close") {
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (word.rfind("count:", 0) == 0 || word.rfind("marks:", 0) == 0) {
        HWND list = GetDlgItem(dialog, kPortListId);
        int wanted = std::atoi(argument(6).c_str());
        bool marks = word[0] == 'm';
        if (!waitUntil([&] { return (marks ? busyMarks(list) : send(list, CB_GETCOUNT, 0, 0)) == wanted; })) {
            say("never reached " + word);
            return false;
        }
    } else if (word == "devchange") {
        PostMessageW(dialog, WM_DEVICECHANGE, 0x0007, 0);  // DBT_DEVNODES_CHANGED
    } else if (word == "enter") {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // what Enter sends, enabled or not
    } else {
        say("unknown step " + word);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    HWND dialog = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!step(argv[i], dialog)) return 1;
    }
    return 0;
}
