// The present devices of the ports setup class, through SetupAPI.
// Win32-internal: the port dialog and the port list share it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <functional>
#include <string>

namespace tamblor::platform::win32 {

struct PresentPort {
    std::wstring portName;      // "COM7", as the device's registry key names it
    std::wstring friendlyName;  // empty when the device has none
    GUID iconClass;             // the parent device's class, else the ports class
    std::wstring instanceId;    // e.g. USB\VID_10C4&PID_EA60\0001; empty when unknown
};

// Calls `each` for every present port whose name begins with "C", in
// enumeration order. False when the enumeration cannot be opened.
bool forEachPresentPort(const std::function<void(const PresentPort&)>& each);

const GUID& portsClass();

}  // namespace tamblor::platform::win32
