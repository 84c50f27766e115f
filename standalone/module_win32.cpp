// Loading on Windows, as the compositing host does: the property list is the
// module's resource PiPL 16000, read with the module mapped as data (none of
// its code runs); then LoadLibrary and the entry point by name.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>
#include <memory>

#include "standalone/module_platform.h"

namespace standalone {
namespace platform {
namespace {

constexpr WORD kPiplId = 16000;

// Paths reach us in UTF-8, with either kind of slash.
std::wstring wide_path(const std::string& path) {
  std::wstring out;
  if (!path.empty()) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &out[0], n);
  }
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// The system's text for the last error, with its number.
std::string last_error() {
  const DWORD code = GetLastError();
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  return (n > 0 ? std::string(text) + " " : std::string()) + "(error " + std::to_string(code) + ")";
}

struct FreeLibraryOnExit {
  void operator()(HMODULE library) const { FreeLibrary(library); }
};
using LibraryGuard = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryOnExit>;

}  // namespace

bool file_exists(const std::string& path) {
  return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ModulePipl read_pipl(const std::string& path) {
  const LibraryGuard data(LoadLibraryExW(wide_path(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!data) throw ModuleError(path + ": cannot load: " + last_error());
  const HRSRC found = FindResourceW(data.get(), MAKEINTRESOURCEW(kPiplId), L"PiPL");
  if (found == nullptr) throw ModuleError(path + ": cannot read the module's PiPL: no resource PiPL 16000");
  const DWORD size = SizeofResource(data.get(), found);
  const HGLOBAL loaded = LoadResource(data.get(), found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) throw ModuleError(path + ": cannot read the module's PiPL: " + last_error());
  ModulePipl list;
  list.source = path + " (resource PiPL 16000)";
  list.bytes.resize(size);
  if (size > 0) std::memcpy(list.bytes.data(), bytes, size);
  return list;
}

void* open_library(const std::string& path) {
  const HMODULE library = LoadLibraryExW(wide_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) throw ModuleError(path + ": cannot load: " + last_error());
  // Pinned: FreeLibrary never unmaps it.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(library), &pinned);
  return library;
}

void* find_symbol(void* library, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string installed_module_path() { return ""; }

}  // namespace platform
}  // namespace standalone
