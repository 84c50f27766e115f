// The Windows resource script of the module: the PiPL (resource type PiPL,
// id 16000, English (United States)) taken from the file that pipl_writer
// writes, and the version resource. Both are made from effect/effect_info.h,
// like Global setup.
#pragma once

#include <string>

#include "effect/effect_info.h"

namespace pipl {

constexpr int kResourceId = 16000;

// A string as a resource-script literal.
inline std::string rc_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else {
      if (c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// The script for windres; `pipl_file` is the path of the PiPL's bytes.
inline std::string module_rc(const std::string& pipl_file) {
  const std::string numbers =
      std::to_string(kVersionMajor) + "," + std::to_string(kVersionMinor) + "," + std::to_string(kVersionFix) + ",0";
  const std::string version = rc_quoted(std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                                        std::to_string(kVersionFix));
  return "LANGUAGE 9, 1\n" +  // LANG_ENGLISH, SUBLANG_ENGLISH_US: 1033
         std::to_string(kResourceId) + " PiPL " + rc_quoted(pipl_file) +
         "\n"
         "\n"
         "1 VERSIONINFO\n"
         "FILEVERSION " + numbers + "\n" +
         "PRODUCTVERSION " + numbers + "\n" +
         "FILEOS 0x40004\n"  // VOS_NT_WINDOWS32
         "FILETYPE 0x2\n"    // VFT_DLL
         "BEGIN\n"
         "  BLOCK \"StringFileInfo\"\n"
         "  BEGIN\n"
         "    BLOCK \"040904B0\"\n"  // English (United States), Unicode
         "    BEGIN\n"
         "      VALUE \"CompanyName\", \"VYT\"\n"
         "      VALUE \"FileDescription\", " + rc_quoted(std::string(kMatchName) + " effect plug-in") + "\n" +
         "      VALUE \"FileVersion\", " + version + "\n" +
         "      VALUE \"InternalName\", " + rc_quoted(kRegistrationName) + "\n" +
         "      VALUE \"ProductName\", " + rc_quoted(kMatchName) + "\n" +
         "      VALUE \"ProductVersion\", " + version + "\n" +
         "    END\n"
         "  END\n"
         "  BLOCK \"VarFileInfo\"\n"
         "  BEGIN\n"
         "    VALUE \"Translation\", 0x409, 1200\n"
         "  END\n"
         "END\n";
}

}  // namespace pipl
