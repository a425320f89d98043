#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "platform/desktop.h"
#include "platform/platform.h"

namespace quindle::platform {
namespace {

// How long the balloon stays before its icon leaves the notification area with it.
constexpr DWORD balloon_milliseconds = 6000;

std::string narrow(const wchar_t* wide, int length) {
  if (length <= 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

// Copies text into a fixed field of the notification, cut to fit.
template <size_t N>
void fill(wchar_t (&field)[N], const std::string& text) {
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  size_t length = std::min(wide.size(), N - 1);
  std::copy_n(wide.data(), length, field);
  field[length] = L'\0';
}

std::string last_error() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace

std::string user_name() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return "";
  return narrow(name, static_cast<int>(size - 1));
}

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return "";
  return narrow(name, static_cast<int>(size));
}

Result<void> notify_desktop(const std::string& title, const std::string& body) {
  // The notification area wants a window to send its clicks to; an invisible one will do.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Quindle", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail(last_error());
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  // A system icon is named by its number, the same for both forms of the call.
  icon.hIcon = ::LoadIconA(nullptr, IDI_WARNING);
  icon.dwInfoFlags = NIIF_WARNING;
  fill(icon.szTip, "Quindle");
  fill(icon.szInfoTitle, title);
  fill(icon.szInfo, body);
  Result<void> shown;
  if (::Shell_NotifyIconW(NIM_ADD, &icon)) {
    ::Sleep(balloon_milliseconds);
    ::Shell_NotifyIconW(NIM_DELETE, &icon);
  } else {
    shown = fail("the notification area could not show the notification");
  }
  ::DestroyWindow(window);
  return shown;
}

}  // namespace quindle::platform
