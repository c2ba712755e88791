// The port selection dialog (resource 101): the present COM ports with their
// device-class icons, a busy mark for ports another program holds, and the
// baud rates. Everything that changes the lists runs on the dialog's own
// thread: a probe thread only posts its finding, so no lock is needed and a
// probe can never wait for the dialog, nor touch it once it is gone.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// clang-format off
#include <commctrl.h>
#include <setupapi.h>
// clang-format on

#include <iterator>
#include <string>
#include <thread>

#include "platform/port_rules.h"
#include "platform/port_window.h"
#include "platform/serial.h"
#include "platform/win32/present_ports.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

constexpr WORD kDialogId = 101;
constexpr WORD kIconId = 100;
constexpr int kPortListId = 101;
constexpr int kBaudBoxId = 102;
constexpr UINT_PTR kRefillTimer = 1;
constexpr UINT kRefillDelayMs = 1500;      // one refill after a burst of device changes
constexpr UINT kProbeResult = WM_APP + 1;  // wParam: fill generation, lParam: port index of a busy port
constexpr int kBusyOverlay = 2;

// Lives on the stack of showPortWindow for as long as the modal dialog runs; the window keeps only
// a pointer to it. `choice` belongs to the caller and is changed in place as the user selects, so
// those changes remain after Cancel too.
struct DialogState {
    PortChoice* choice = nullptr;
    std::span<const std::uint32_t> rates;
    SP_CLASSIMAGELIST_DATA images{};
    bool haveImages = false;
    WPARAM generation = 0;  // of the current fill; findings about an earlier one are stale
};

DialogState& stateOf(HWND dialog) { return *reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
std::u16string_view u16(const std::wstring& text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The control answers a failure with a negative number, which counts as an empty list here.
std::size_t itemCount(HWND list) {
    LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// The item data is the zero-based port index. A failed query leaves it at 0, which is also the
// index of COM1, so callers must make sure first that the position exists.
std::uintptr_t portItemData(HWND portList, std::size_t at) {
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_LPARAM;
    item.iItem = static_cast<INT_PTR>(at);
    SendMessageW(portList, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return static_cast<std::uintptr_t>(item.lParam);
}

// Used both to place a new port and to look up a listed one. The result alone does not prove that
// the port is in the list, which is why markBusy checks the item it finds there.
std::size_t portSlot(HWND portList, std::uint8_t portIndex) {
    return findPortSlot(
        itemCount(portList), [portList](std::size_t at) { return portItemData(portList, at); }, portIndex);
}

// Tries the device's own class first, then the general ports class, and ends with no image, so a
// missing icon never keeps a port off the list.
int classImage(DialogState& state, const GUID& deviceClass) {
    if (!state.haveImages) return I_IMAGENONE;
    int image = 0;
    if (SetupDiGetClassImageIndex(&state.images, &deviceClass, &image)) return image;
    if (SetupDiGetClassImageIndex(&state.images, &win32::portsClass(), &image)) return image;
    return I_IMAGENONE;
}

// One open attempt; only a port that cannot be opened is reported. The post
// fails harmlessly when the dialog has closed in the meantime.
void startProbe(HWND dialog, WPARAM generation, std::uint8_t portIndex) {
    try {
        // Detached, because opening a device may take long and the dialog must be able to close
        // meanwhile. The lambda therefore holds copies only and never the DialogState. The handle
        // from a successful open is a temporary, so the port is released again at once.
        std::thread([dialog, generation, portIndex] {
            if (!openSerial(comPortPath(portIndex))) PostMessageW(dialog, kProbeResult, generation, portIndex);
        }).detach();
    } catch (...) {
        // No thread: the port stays unprobed.
    }
}

// Builds the list afresh and starts one probe per listed port. Setting the selection by message
// sends no CBN_SELCHANGE, so `choice` is not touched here.
void fillPortList(HWND dialog, DialogState& state, std::uint8_t selectIndex) {
    HWND list = GetDlgItem(dialog, kPortListId);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // Raised before any probe starts, so that findings still on their way from the previous fill
    // no longer match.
    WPARAM generation = ++state.generation;
    win32::forEachPresentPort([&](const win32::PresentPort& port) {
        std::optional<std::uint8_t> portIndex = portIndexFromName(u16(port.portName));
        if (!portIndex) return;
        std::u16string text = portItemText(u16(port.friendlyName), u16(port.portName));
        // Worked out against the items inserted so far, so the ports may be enumerated in any
        // order.
        std::size_t slot = portSlot(list, *portIndex);
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
        item.iItem = static_cast<INT_PTR>(slot);
        // The structure wants a non-const pointer, but inserting only reads the text. SendMessageW
        // returns after the insertion, so `text` lives long enough.
        item.pszText = const_cast<wchar_t*>(wide(text));
        item.iImage = item.iSelectedImage = classImage(state, port.iconClass);
        item.lParam = *portIndex;
        LRESULT at = SendMessageW(list, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (at >= 0 && *portIndex == selectIndex) SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        startProbe(dialog, generation, *portIndex);
    });
}

void markBusy(HWND dialog, DialogState& state, WPARAM generation, std::uint8_t portIndex) {
    if (generation != state.generation) return;  // the list has been refilled since
    HWND list = GetDlgItem(dialog, kPortListId);
    std::size_t slot = portSlot(list, portIndex);
    // The slot may lie past the end or hold another port. If the list holds the indexes 2 and 6, a
    // finding for 4 meets one of these cases and is dropped.
    if (slot >= itemCount(list) || portItemData(list, slot) != portIndex) return;  // no longer listed
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_OVERLAY;
    item.iItem = static_cast<INT_PTR>(slot);
    item.iOverlay = kBusyOverlay;
    SendMessageW(list, CBEM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // An open drop-down list is a window of its own and has to be repainted separately. It is
    // reached through the plain combo box inside the extended one.
    if (SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        auto combo = reinterpret_cast<HWND>(SendMessageW(list, CBEM_GETCOMBOCONTROL, 0, 0));
        if (GetComboBoxInfo(combo, &info)) InvalidateRect(info.hwndList, nullptr, TRUE);
    }
}

// Each entry carries its rate as item data, so baudSelected need not parse the shown text.
void fillBaudList(HWND baudBox, std::span<const std::uint32_t> rates, std::uint32_t rate) {
    SendMessageW(baudBox, CB_RESETCONTENT, 0, 0);
    bool listed = false;
    for (std::uint32_t entry : rates) {
        std::wstring text = toWide(baudText(entry));
        LRESULT at = SendMessageW(baudBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (at < 0) continue;
        SendMessageW(baudBox, CB_SETITEMDATA, static_cast<WPARAM>(at), entry);
        if (entry == rate) {
            SendMessageW(baudBox, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            listed = true;
        }
    }
    // A rate outside the list goes into the edit field as text: with 9600 and 115200 listed, 74880
    // is shown without any entry being selected.
    if (!listed) SetWindowTextW(baudBox, std::to_wstring(rate).c_str());
}

void restorePlacement(HWND dialog, const PortChoice& choice) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(dialog, &placement)) return;
    RECT& normal = placement.rcNormalPosition;
    // Shifts the whole rectangle, so the size stays as it is. With left at 100, right at 500 and a
    // saved left of 40, the shift is -60 and the result runs from 40 to 440.
    OffsetRect(&normal, choice.left - normal.left, choice.top - normal.top);
    SetWindowPlacement(dialog, &placement);
}

// Stores the restored position even when the window is minimized. The showCmd saved with it is not
// 0, which makes initDialog apply the position next time.
void savePlacement(HWND dialog, PortChoice& choice) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(dialog, &placement)) return;
    // The signed 16-bit type keeps positions left of or above the main screen: -8 becomes 0xFFF8
    // under the mask and -8 again in the cast.
    choice.left = static_cast<std::int16_t>(placement.rcNormalPosition.left & 0xFFFF);
    choice.top = static_cast<std::int16_t>(placement.rcNormalPosition.top & 0xFFFF);
    choice.showCmd = static_cast<std::uint8_t>(placement.showCmd & 0xFF);
}

void enableOk(HWND dialog, bool on) { EnableWindow(GetDlgItem(dialog, IDOK), on ? TRUE : FALSE); }

void portSelected(HWND dialog, PortChoice& choice) {
    HWND list = GetDlgItem(dialog, kPortListId);
    LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (at < 0) return;
    choice.portIndex = static_cast<std::uint8_t>(portItemData(list, static_cast<std::size_t>(at)) & 0xFF);
    choice.portPath.clear();  // a device named with -p gives way to the port picked
    enableOk(dialog, true);
}

void baudSelected(HWND dialog, PortChoice& choice) {
    HWND box = GetDlgItem(dialog, kBaudBoxId);
    LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (at < 0) return;
    choice.baud = static_cast<std::uint32_t>(SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

// Runs on each edit of the field. A typedBaud result of 0 means an unusable entry: OK is disabled
// and the last good rate stays in `choice`. The buffer holds 31 characters and the terminator;
// longer text is cut.
void baudTyped(HWND dialog, PortChoice& choice) {
    HWND box = GetDlgItem(dialog, kBaudBoxId);
    wchar_t text[32] = {};
    GetWindowTextW(box, text, static_cast<int>(std::size(text)));
    std::uint32_t rate = typedBaud(toUtf8(text));
    if (rate != 0) choice.baud = rate;
    enableOk(dialog, rate != 0);
}

// The order matters: the state pointer is stored before the controls are filled, since they may
// send messages back to dialogProc, and the image list is attached before items refer to its
// images.
BOOL initDialog(HWND dialog, DialogState& state) {
    state.images.cbSize = sizeof state.images;
    state.haveImages = SetupDiGetClassImageList(&state.images) != FALSE;
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
    if (icon != nullptr) SetClassLongPtrW(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
    PortChoice& choice = *state.choice;
    if (choice.showCmd != 0) restorePlacement(dialog, choice);
    HWND list = GetDlgItem(dialog, kPortListId);
    if (state.haveImages) SendMessageW(list, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(state.images.ImageList));
    fillPortList(dialog, state, choice.portIndex);
    // A single port is taken without asking when the remembered one is absent. portSelected is
    // called by hand because CB_SETCURSEL sends no notification.
    if (itemCount(list) == 1 && SendMessageW(list, CB_GETCURSEL, 0, 0) < 0) {
        SendMessageW(list, CB_SETCURSEL, 0, 0);
        portSelected(dialog, choice);
    }
    if (SendMessageW(list, CB_GETCURSEL, 0, 0) < 0) enableOk(dialog, false);
    fillBaudList(GetDlgItem(dialog, kBaudBoxId), state.rates, choice.baud);
    return TRUE;  // the default focus
}

void command(HWND dialog, DialogState& state, int id, int code) {
    PortChoice& choice = *state.choice;
    switch (id) {
    case IDOK:
    case IDCANCEL:
        // A disabled OK ends nothing, however its command arrives.
        if (id == IDOK && !IsWindowEnabled(GetDlgItem(dialog, IDOK))) return;
        savePlacement(dialog, choice);
        EndDialog(dialog, id);
        return;
    case kPortListId:
        if (code == CBN_SELCHANGE) portSelected(dialog, choice);
        return;
    case kBaudBoxId:
        if (code == CBN_SELCHANGE) baudSelected(dialog, choice);
        if (code == CBN_EDITCHANGE) baudTyped(dialog, choice);
        return;
    default: return;
    }
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto& state = *reinterpret_cast<DialogState*>(lParam);
        return initDialog(dialog, state);
    }
    if (GetWindowLongPtrW(dialog, DWLP_USER) == 0) return FALSE;  // before WM_INITDIALOG
    DialogState& state = stateOf(dialog);
    switch (message) {
    case WM_COMMAND: command(dialog, state, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case kProbeResult: markBusy(dialog, state, wParam, static_cast<std::uint8_t>(lParam)); return TRUE;
    case WM_DEVICECHANGE:
        SetTimer(dialog, kRefillTimer, kRefillDelayMs, nullptr);  // restarts a running one
        return TRUE;
    case WM_TIMER:
        if (wParam != kRefillTimer) return FALSE;
        KillTimer(dialog, kRefillTimer);
        fillPortList(dialog, state, state.choice->portIndex);
        return TRUE;
    case WM_DESTROY:
        if (state.haveImages) {
            SendMessageW(GetDlgItem(dialog, kPortListId), CBEM_SETIMAGELIST, 0, 0);
            SetupDiDestroyClassImageList(&state.images);
            state.haveImages = false;
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace

// Runs the dialog to its end and returns true for OK, false otherwise; this implementation never
// returns an empty optional.
std::optional<bool> showPortWindow(PortChoice& choice, std::span<const std::uint32_t> rates) {
    // Registers the extended combo box class; without it a dialog template that uses the class
    // cannot be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_USEREX_CLASSES};
    InitCommonControlsEx(&controls);
    DialogState state;
    state.choice = &choice;
    state.rates = rates;
    // Generations start from the clock, so a late finding of an earlier
    // dialog never matches this one even if its window handle comes again.
    state.generation = static_cast<WPARAM>(GetTickCount64());
    INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogId), nullptr, dialogProc,
                                     reinterpret_cast<LPARAM>(&state));
    return result == IDOK;  // a dialog that cannot be shown counts as Cancel
}

}  // namespace tamblor::platform
