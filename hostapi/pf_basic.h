// Basic types of the compositing host's effect API: numbers, errors, pixels,
// rectangles, sound records and worlds. Our own declarations of the host's
// binary interface, limited to what the module and the standalone host use;
// every record the host owns is declared whole, reserved fields included, and
// the names are the ones the host uses.
//
// The host is built for 64-bit Windows and 64-bit macOS; sizes and offsets
// are the same on both, only the signedness of two boolean types differs.
// Other systems (our Linux build) take the macOS choice.
#pragma once

#include <cstddef>
#include <cstdint>

using A_long = std::int32_t;
using A_u_long = std::uint32_t;
using A_short = std::int16_t;
using A_u_short = std::uint16_t;
using A_char = char;
using A_u_char = std::uint8_t;
using A_Boolean = unsigned char;
using A_u_longlong = std::uint64_t;
using A_HandleSize = A_u_longlong;
using A_FpLong = double;
using A_FpShort = float;
using A_Err = A_long;

#ifdef _WIN32
using PF_Boolean = char;
#else
using PF_Boolean = unsigned char;
#endif

using PF_Err = A_long;
using PF_Fixed = A_long;  // 16.16 fixed point
using PF_FpLong = double;
using PF_FpShort = float;
using PF_ParamIndex = A_long;
using PF_ParamValue = A_long;
using PF_ParamType = A_long;
using PF_ParamFlags = A_long;
using PF_ParamUIFlags = A_long;
using PF_ChangeFlags = A_long;
using PF_WorldFlags = A_long;
using PF_OutFlags = A_long;
using PF_OutFlags2 = A_long;
using PF_InFlags = A_long;
using PF_Quality = A_long;
using PF_Field = A_long;
using PF_ChannelMask = A_long;
using PF_GPU_Framework = A_long;
using A_AppID = A_long;
using PF_Precision = A_short;
using PF_ValueDisplayFlags = A_short;
using PF_RenderOutputFlags = short;
using PF_SoundChannels = short;
using PF_SoundFormat = short;
using PF_SoundSampleSize = short;
using PF_FSliderFlags = A_u_long;

// Opaque reference of one effect instance, handed to the effect by the host
// and passed back unchanged in every callback.
struct PF_ProgressInfo;
using PF_ProgPtr = PF_ProgressInfo*;

// Host memory handle: a pointer to the host's master pointer.
using PF_Handle = void**;

// A slot of a host table that nothing in the project calls: it keeps its
// place (one function pointer), its parameters are not declared.
using UndeclaredCallback = void (*)();

// Error numbers.
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

inline PF_Fixed INT2FIX(A_long i) { return static_cast<PF_Fixed>(static_cast<A_u_long>(i) << 16); }
// The whole part of a 16.16 value: its upper 16 bits as a signed number,
// which is the value rounded down.
inline A_long FIX2INT(PF_Fixed f) { return f >> 16; }

struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

struct PF_Point {
  A_long h, v;
};

// Rectangles; right and bottom are exclusive.
struct PF_LRect {
  A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;
using PF_UnionableRect = PF_LRect;

// Sound: the host passes a sound world in every PF_InData and PF_OutData.
struct PF_SoundFormatInfo {
  PF_FpLong rateF;
  PF_SoundChannels num_channels;
  PF_SoundFormat format;
  PF_SoundSampleSize sample_size;
};
struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

// Pixels store their channels alpha first.
struct PF_Pixel {
  A_u_char alpha, red, green, blue;
};
using PF_Pixel8 = PF_Pixel;
struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
using PF_Pixel32 = PF_PixelFloat;
using PF_PixelPtr = PF_Pixel*;

constexpr A_u_short PF_MAX_CHAN8 = 255;
constexpr A_u_short PF_MAX_CHAN16 = 32768;

// World flags. No flag marks a float world: a world's depth comes from the
// Smart Render bitdepth.
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 0x1,  // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 0x2,
};

enum : A_long {
  PF_LayerDefault_MYSELF = -1,
  PF_LayerDefault_NONE = 0,
};

// An image: rows of pixels, `rowbytes` apart, row 0 first.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  PF_PixelPtr data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;  // PF_LayerDefault of a layer control
};
using PF_EffectWorld = PF_LayerDef;
using PF_World = PF_LayerDef;
