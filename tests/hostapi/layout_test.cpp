// The host's binary interface, fact by fact: the size of every record, table
// and suite that the module and the host exchange, the offset and size of
// every field, the slot of every function, and the value of every constant.
// A field that moves stops the build here. Nothing in this file is specific
// to one system: the same facts hold for the Windows x64 build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "hostapi/aegp_suites.h"
#include "hostapi/pf_effect.h"
#include "hostapi/pf_smart.h"
#include "hostapi/pf_suites.h"
#include "hostapi/sp_basic.h"

// A record's size and alignment; a field's offset and size; a function's
// slot (its offset in 8-byte function pointers).
#define RECORD(T, size, align) \
  static_assert(sizeof(T) == (size) && alignof(T) == (align), #T ": size or alignment")
// The size is tested beside the offset because a field can change its type without moving its
// neighbours when padding absorbs the difference. The operand of sizeof is not evaluated, so no
// object is needed, and f may be a nested path such as uu.id.
#define FIELD(T, f, off, size) \
  static_assert(offsetof(T, f) == (off) && sizeof(T::f) == (size), #T "." #f ": offset or size")
// The slot counts from zero, so slot 54 of PF_UtilCallbacks must lie at byte 432. Position and
// width are tested; the function's parameters and return type are not part of the check.
#define SLOT(T, f, slot) \
  static_assert(offsetof(T, f) == (slot) * 8 && sizeof(T::f) == 8, #T "." #f ": slot")
// An entry appended after the last slot moves no other entry, so the SLOT lines would still hold.
// The total size is what catches it.
#define TABLE(T, slots) static_assert(sizeof(T) == (slots) * 8, #T ": number of slots")

// ---- Base types.
static_assert(sizeof(A_long) == 4 && std::is_signed<A_long>::value, "A_long");
// Signedness is stated for the integer types because a switch from signed to unsigned leaves every
// size and offset below unchanged.
static_assert(sizeof(A_u_long) == 4 && std::is_unsigned<A_u_long>::value, "A_u_long");
static_assert(sizeof(A_short) == 2 && std::is_signed<A_short>::value, "A_short");
static_assert(sizeof(A_u_short) == 2 && std::is_unsigned<A_u_short>::value, "A_u_short");
static_assert(sizeof(A_Boolean) == 1 && std::is_unsigned<A_Boolean>::value, "A_Boolean");
static_assert(sizeof(A_u_longlong) == 8 && sizeof(A_HandleSize) == 8, "A_u_longlong");
static_assert(sizeof(A_FpLong) == 8 && sizeof(A_FpShort) == 4, "floating point");
// The factor of 8 in SLOT and TABLE rests on 8-byte pointers, so a 32-bit build fails here as well
// as in the tables.
static_assert(sizeof(PF_ProgPtr) == 8 && sizeof(PF_Handle) == 8 && sizeof(void*) == 8, "pointers");
static_assert(sizeof(PF_Precision) == 2 && sizeof(PF_ValueDisplayFlags) == 2, "16-bit control fields");
static_assert(sizeof(PF_RenderOutputFlags) == 2, "PF_RenderOutputFlags");
static_assert(sizeof(AEGP_LTimeMode) == 2 && std::is_signed<AEGP_LTimeMode>::value, "AEGP_LTimeMode");
static_assert(sizeof(AEGP_DynStreamFlags) == 4 && std::is_unsigned<AEGP_DynStreamFlags>::value,
              "AEGP_DynStreamFlags");
static_assert(sizeof(PF_Cmd) == 4 && sizeof(PF_ParamType) == 4 && sizeof(SPErr) == 4, "32-bit codes");
// The size is the same on both systems, but the underlying type is not, which is why the branches
// below test the type itself.
static_assert(sizeof(PF_Boolean) == 1, "PF_Boolean");
#ifdef _WIN32
// char and unsigned char are distinct types of equal size, so is_same is needed; sizeof could not
// tell them apart.
static_assert(std::is_same<PF_Boolean, char>::value, "PF_Boolean is char on Windows");
// This is the one size in the file that depends on the system: 4 bytes in this branch, 1 byte in
// the other.
static_assert(sizeof(SPBoolean) == 4 && std::is_signed<SPBoolean>::value, "SPBoolean is a 32-bit int on Windows");
#else
static_assert(std::is_same<PF_Boolean, unsigned char>::value, "PF_Boolean is unsigned char on macOS");
static_assert(sizeof(SPBoolean) == 1 && std::is_unsigned<SPBoolean>::value, "SPBoolean is uint8 on macOS");
#endif

// ---- Small records.
RECORD(PF_SpecVersion, 4, 2);
FIELD(PF_SpecVersion, major, 0, 2);
FIELD(PF_SpecVersion, minor, 2, 2);
RECORD(PF_LRect, 16, 4);
FIELD(PF_LRect, left, 0, 4);
FIELD(PF_LRect, top, 4, 4);
FIELD(PF_LRect, right, 8, 4);
FIELD(PF_LRect, bottom, 12, 4);
RECORD(PF_RationalScale, 8, 4);
FIELD(PF_RationalScale, num, 0, 4);
FIELD(PF_RationalScale, den, 4, 4);
RECORD(PF_Point, 8, 4);
FIELD(PF_Point, h, 0, 4);
FIELD(PF_Point, v, 4, 4);
RECORD(PF_SoundFormatInfo, 16, 8);
FIELD(PF_SoundFormatInfo, rateF, 0, 8);
FIELD(PF_SoundFormatInfo, num_channels, 8, 2);
FIELD(PF_SoundFormatInfo, format, 10, 2);
// The last field ends at byte 14. The 8-byte alignment that rateF brings rounds the record up to
// 16, the size that PF_SoundWorld then embeds as fi.
FIELD(PF_SoundFormatInfo, sample_size, 12, 2);
RECORD(PF_SoundWorld, 32, 8);
FIELD(PF_SoundWorld, fi, 0, 16);
FIELD(PF_SoundWorld, num_samples, 16, 4);
// num_samples ends at 20, so four bytes of padding precede the pointer. Another 4-byte field put
// there would move nothing and leave the size at 32.
FIELD(PF_SoundWorld, dataP, 24, 8);
RECORD(A_Time, 8, 4);
FIELD(A_Time, value, 0, 4);
FIELD(A_Time, scale, 4, 4);

// ---- Pixels, alpha first.
RECORD(PF_Pixel, 4, 1);
FIELD(PF_Pixel, alpha, 0, 1);
FIELD(PF_Pixel, red, 1, 1);
FIELD(PF_Pixel, green, 2, 1);
FIELD(PF_Pixel, blue, 3, 1);
// The channel order is that of PF_Pixel, with each offset doubled. The alignment of 2 means that a
// pixel may start at an address that is not a multiple of its own size.
RECORD(PF_Pixel16, 8, 2);
FIELD(PF_Pixel16, alpha, 0, 2);
FIELD(PF_Pixel16, red, 2, 2);
FIELD(PF_Pixel16, green, 4, 2);
FIELD(PF_Pixel16, blue, 6, 2);
RECORD(PF_PixelFloat, 16, 4);
FIELD(PF_PixelFloat, alpha, 0, 4);
FIELD(PF_PixelFloat, red, 4, 4);
FIELD(PF_PixelFloat, green, 8, 4);
FIELD(PF_PixelFloat, blue, 12, 4);

// ---- PF_InData.
RECORD(PF_InData, 408, 8);
// The callback table is held by value, not through a pointer: 22 slots of 8 bytes make 176, which
// is where utils starts. A slot added to PF_InteractCallbacks would shift everything after it in
// this record.
FIELD(PF_InData, inter, 0, 176);
// Unlike inter, this is a pointer, so PF_UtilCallbacks can change its size without moving a field
// here. Its own layout is checked separately below.
FIELD(PF_InData, utils, 176, 8);
FIELD(PF_InData, effect_ref, 184, 8);
FIELD(PF_InData, quality, 192, 4);
FIELD(PF_InData, version, 196, 4);
FIELD(PF_InData, serial_num, 200, 4);
FIELD(PF_InData, appl_id, 204, 4);
FIELD(PF_InData, num_params, 208, 4);
FIELD(PF_InData, reserved, 212, 4);
FIELD(PF_InData, what_cpu, 216, 4);
FIELD(PF_InData, what_fpu, 220, 4);
FIELD(PF_InData, current_time, 224, 4);
FIELD(PF_InData, time_step, 228, 4);
FIELD(PF_InData, total_time, 232, 4);
FIELD(PF_InData, local_time_step, 236, 4);
FIELD(PF_InData, time_scale, 240, 4);
FIELD(PF_InData, field, 244, 4);
FIELD(PF_InData, shutter_angle, 248, 4);
FIELD(PF_InData, width, 252, 4);
FIELD(PF_InData, height, 256, 4);
// The rectangle consists of 4-byte fields and so needs only 4-byte alignment. It can start at 260,
// which is not a multiple of 8, with no padding before it.
FIELD(PF_InData, extent_hint, 260, 16);
FIELD(PF_InData, output_origin_x, 276, 4);
FIELD(PF_InData, output_origin_y, 280, 4);
FIELD(PF_InData, downsample_x, 284, 8);
FIELD(PF_InData, downsample_y, 292, 8);
FIELD(PF_InData, pixel_aspect_ratio, 300, 8);
FIELD(PF_InData, in_flags, 308, 4);
// in_flags ends exactly at 312, a multiple of 8, so the three data handles follow without a gap.
// One more 4-byte field before them would push each of them by 8, not by 4.
FIELD(PF_InData, global_data, 312, 8);
FIELD(PF_InData, sequence_data, 320, 8);
FIELD(PF_InData, frame_data, 328, 8);
FIELD(PF_InData, start_sampL, 336, 4);
FIELD(PF_InData, dur_sampL, 340, 4);
FIELD(PF_InData, total_sampL, 344, 4);
// total_sampL ends at 348, and the embedded PF_SoundWorld needs 8-byte alignment, so it begins
// four bytes later. Its 32 bytes then lead straight to pica_basicP at 384.
FIELD(PF_InData, src_snd, 352, 32);
FIELD(PF_InData, pica_basicP, 384, 8);
FIELD(PF_InData, pre_effect_source_origin_x, 392, 4);
FIELD(PF_InData, pre_effect_source_origin_y, 396, 4);
// The field ends at 404, and four bytes of tail padding bring the record to 408.
FIELD(PF_InData, shutter_phase, 400, 4);

// ---- PF_InteractCallbacks (PF_InData::inter).
TABLE(PF_InteractCallbacks, 22);
SLOT(PF_InteractCallbacks, checkout_param, 0);
SLOT(PF_InteractCallbacks, checkin_param, 1);
SLOT(PF_InteractCallbacks, add_param, 2);
SLOT(PF_InteractCallbacks, abort, 3);
SLOT(PF_InteractCallbacks, progress, 4);
SLOT(PF_InteractCallbacks, register_ui, 5);
SLOT(PF_InteractCallbacks, checkout_layer_audio, 6);
SLOT(PF_InteractCallbacks, checkin_layer_audio, 7);
SLOT(PF_InteractCallbacks, get_audio_data, 8);
// Nine functions fill bytes 0 to 71, so the reserved areas begin at 72. With 24 and 80 bytes they
// stand for 3 and 10 slots, which completes the 22: 9 + 3 + 10.
FIELD(PF_InteractCallbacks, reserved_str, 72, 24);
FIELD(PF_InteractCallbacks, reserved, 96, 80);

// ---- PF_UtilCallbacks (*PF_InData::utils), its ANSI and colour blocks.
RECORD(PF_UtilCallbacks, 552, 8);
SLOT(PF_UtilCallbacks, begin_sampling, 0);
SLOT(PF_UtilCallbacks, subpixel_sample, 1);
SLOT(PF_UtilCallbacks, area_sample, 2);
SLOT(PF_UtilCallbacks, get_batch_func_is_deprecated, 3);
SLOT(PF_UtilCallbacks, end_sampling, 4);
SLOT(PF_UtilCallbacks, composite_rect, 5);
SLOT(PF_UtilCallbacks, blend, 6);
SLOT(PF_UtilCallbacks, convolve, 7);
SLOT(PF_UtilCallbacks, copy, 8);
SLOT(PF_UtilCallbacks, fill, 9);
SLOT(PF_UtilCallbacks, gaussian_kernel, 10);
SLOT(PF_UtilCallbacks, iterate, 11);
SLOT(PF_UtilCallbacks, premultiply, 12);
SLOT(PF_UtilCallbacks, premultiply_color, 13);
SLOT(PF_UtilCallbacks, new_world, 14);
SLOT(PF_UtilCallbacks, dispose_world, 15);
SLOT(PF_UtilCallbacks, iterate_origin, 16);
SLOT(PF_UtilCallbacks, iterate_lut, 17);
SLOT(PF_UtilCallbacks, transfer_rect, 18);
SLOT(PF_UtilCallbacks, transform_world, 19);
SLOT(PF_UtilCallbacks, host_new_handle, 20);
SLOT(PF_UtilCallbacks, host_lock_handle, 21);
SLOT(PF_UtilCallbacks, host_unlock_handle, 22);
SLOT(PF_UtilCallbacks, host_dispose_handle, 23);
SLOT(PF_UtilCallbacks, get_callback_addr, 24);
SLOT(PF_UtilCallbacks, app, 25);
// The block is embedded after 26 functions (26 * 8 = 208). It takes the room of 20 slots although
// it holds 19 functions, because its last 8 bytes are a 4-byte field and padding.
FIELD(PF_UtilCallbacks, ansi, 208, 160);
FIELD(PF_UtilCallbacks, colorCB, 368, 64);
// The slot numbers jump from 25 to 54 because the two embedded blocks lie between: 208 + 160 + 64
// = 432, and 432 / 8 = 54.
SLOT(PF_UtilCallbacks, get_platform_data, 54);
SLOT(PF_UtilCallbacks, host_get_handle_size, 55);
SLOT(PF_UtilCallbacks, iterate_origin_non_clip_src, 56);
SLOT(PF_UtilCallbacks, iterate_generic, 57);
// The handle functions are not contiguous in this table: four sit at slots 20 to 23, the size
// query at 55 and the resize here. PF_HandleSuite1 has the same six names in slots 0 to 5, so the
// two tables cannot stand in for each other.
SLOT(PF_UtilCallbacks, host_resize_handle, 58);
SLOT(PF_UtilCallbacks, subpixel_sample16, 59);
SLOT(PF_UtilCallbacks, area_sample16, 60);
SLOT(PF_UtilCallbacks, fill16, 61);
SLOT(PF_UtilCallbacks, premultiply_color16, 62);
SLOT(PF_UtilCallbacks, iterate16, 63);
SLOT(PF_UtilCallbacks, iterate_origin16, 64);
SLOT(PF_UtilCallbacks, iterate_origin_non_clip_src16, 65);
SLOT(PF_UtilCallbacks, get_pixel_data8, 66);
SLOT(PF_UtilCallbacks, get_pixel_data16, 67);
// After 68 slots comes a 4-byte field at 544, and tail padding rounds the record up to 552. That
// is why the size is given with RECORD rather than as a number of functions.
FIELD(PF_UtilCallbacks, reserved, 544, 4);
// A nested function is reached by adding two offsets: the block at 208 plus strcpy at slot 16, 128
// bytes in, gives 336. This ties the place of the block to the order inside it.
static_assert(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, strcpy) == 336, "utils ansi.strcpy");

RECORD(PF_ANSICallbacks, 160, 8);
SLOT(PF_ANSICallbacks, atan, 0);
SLOT(PF_ANSICallbacks, atan2, 1);
SLOT(PF_ANSICallbacks, ceil, 2);
SLOT(PF_ANSICallbacks, cos, 3);
SLOT(PF_ANSICallbacks, exp, 4);
SLOT(PF_ANSICallbacks, fabs, 5);
SLOT(PF_ANSICallbacks, floor, 6);
SLOT(PF_ANSICallbacks, fmod, 7);
SLOT(PF_ANSICallbacks, hypot, 8);
SLOT(PF_ANSICallbacks, log, 9);
SLOT(PF_ANSICallbacks, log10, 10);
SLOT(PF_ANSICallbacks, pow, 11);
SLOT(PF_ANSICallbacks, sin, 12);
SLOT(PF_ANSICallbacks, sqrt, 13);
SLOT(PF_ANSICallbacks, tan, 14);
SLOT(PF_ANSICallbacks, sprintf, 15);
SLOT(PF_ANSICallbacks, strcpy, 16);
SLOT(PF_ANSICallbacks, asin, 17);
SLOT(PF_ANSICallbacks, acos, 18);
// 19 functions take 152 bytes. This 4-byte field and four bytes of padding make up the 160 that
// PF_UtilCallbacks reserves for ansi.
FIELD(PF_ANSICallbacks, unused_longA, 152, 4);

// Eight slots are 64 bytes, the size stated for colorCB above; the two figures must change
// together.
TABLE(PF_ColorCallbacks, 8);
SLOT(PF_ColorCallbacks, RGBtoHLS, 0);
SLOT(PF_ColorCallbacks, HLStoRGB, 1);
SLOT(PF_ColorCallbacks, RGBtoYIQ, 2);
SLOT(PF_ColorCallbacks, YIQtoRGB, 3);
SLOT(PF_ColorCallbacks, Luminance, 4);
SLOT(PF_ColorCallbacks, Hue, 5);
SLOT(PF_ColorCallbacks, Lightness, 6);
SLOT(PF_ColorCallbacks, Saturation, 7);

// ---- PF_OutData.
RECORD(PF_OutData, 408, 8);
FIELD(PF_OutData, my_version, 0, 4);
// The 32 bytes are one more than PF_MAX_EFFECT_NAME_LEN, which leaves room for the terminating
// null after a name of full length.
FIELD(PF_OutData, name, 4, 32);
// The name ends at 36, so four bytes of padding precede this 8-byte field. The same happens before
// sequence_data (52 to 56) and frame_data (68 to 72). The fields with these names have other
// offsets in PF_InData, although both records are 408 bytes long.
FIELD(PF_OutData, global_data, 40, 8);
FIELD(PF_OutData, num_params, 48, 4);
FIELD(PF_OutData, sequence_data, 56, 8);
FIELD(PF_OutData, flat_sdata_size, 64, 4);
FIELD(PF_OutData, frame_data, 72, 8);
FIELD(PF_OutData, width, 80, 4);
FIELD(PF_OutData, height, 84, 4);
FIELD(PF_OutData, origin, 88, 8);
FIELD(PF_OutData, out_flags, 96, 4);
// A message may have 255 characters, as PF_MAX_EFFECT_MSG_LEN states, plus the terminating null.
// The array has no alignment need of its own, so it starts at 100 and ends at 356.
FIELD(PF_OutData, return_msg, 100, 256);
FIELD(PF_OutData, start_sampL, 356, 4);
FIELD(PF_OutData, dur_sampL, 360, 4);
FIELD(PF_OutData, dest_snd, 368, 32);
FIELD(PF_OutData, out_flags2, 400, 4);

// ---- Parameters.
RECORD(PF_ParamDef, 176, 8);
FIELD(PF_ParamDef, uu, 0, 4);
// id and change_flags share the same four bytes at the start of the record, so writing one
// replaces the other.
FIELD(PF_ParamDef, uu.id, 0, 4);
FIELD(PF_ParamDef, uu.change_flags, 0, 4);
FIELD(PF_ParamDef, ui_flags, 4, 4);
FIELD(PF_ParamDef, ui_width, 8, 2);
FIELD(PF_ParamDef, ui_height, 10, 2);
FIELD(PF_ParamDef, param_type, 12, 4);
FIELD(PF_ParamDef, name, 16, 32);
FIELD(PF_ParamDef, flags, 48, 4);
FIELD(PF_ParamDef, unused, 52, 4);
// The type-specific part comes last, after 56 bytes common to all parameter types. Its 120 bytes
// bring the record to 176, so a larger member of the union would change the size of the whole
// parameter.
FIELD(PF_ParamDef, u, 56, 120);

// Every member starts at 0 and the largest, ld, sets the size at 120. A smaller member such as ad
// uses the first 16 bytes and leaves the rest of the record's size unaffected.
RECORD(PF_ParamDefUnion, 120, 8);
FIELD(PF_ParamDefUnion, ld, 0, 120);
FIELD(PF_ParamDefUnion, sd, 0, 88);
FIELD(PF_ParamDefUnion, fd, 0, 92);
FIELD(PF_ParamDefUnion, ad, 0, 16);
FIELD(PF_ParamDefUnion, pd, 0, 16);
FIELD(PF_ParamDefUnion, fs_d, 0, 88);

RECORD(PF_LayerDef, 120, 8);
FIELD(PF_LayerDef, reserved0, 0, 8);
FIELD(PF_LayerDef, reserved1, 8, 8);
FIELD(PF_LayerDef, world_flags, 16, 4);
// world_flags ends at 20, so the pixel pointer is preceded by four bytes of padding. Similar gaps
// come before platform_ref (60 to 64) and reserved_long4 (76 to 80).
FIELD(PF_LayerDef, data, 24, 8);
FIELD(PF_LayerDef, rowbytes, 32, 4);
FIELD(PF_LayerDef, width, 36, 4);
FIELD(PF_LayerDef, height, 40, 4);
FIELD(PF_LayerDef, extent_hint, 44, 16);
FIELD(PF_LayerDef, platform_ref, 64, 8);
FIELD(PF_LayerDef, reserved_long1, 72, 4);
FIELD(PF_LayerDef, reserved_long4, 80, 8);
FIELD(PF_LayerDef, pix_aspect_ratio, 88, 8);
FIELD(PF_LayerDef, reserved_long2, 96, 8);
FIELD(PF_LayerDef, origin_x, 104, 4);
FIELD(PF_LayerDef, origin_y, 108, 4);
FIELD(PF_LayerDef, reserved_long3, 112, 4);
// This field fills the last four bytes, 116 to 120, so the record has no tail padding. Anything
// added after it would enlarge PF_ParamDefUnion and PF_ParamDef too.
FIELD(PF_LayerDef, dephault, 116, 4);

RECORD(PF_SliderDef, 88, 4);
FIELD(PF_SliderDef, value, 0, 4);
// Both text fields have 32 bytes: 31 characters, the limit in PF_MAX_PARAM_VALUE_LEN and
// PF_MAX_PARAM_DESCRIPTION_LEN, and the terminating null.
FIELD(PF_SliderDef, value_str, 4, 32);
FIELD(PF_SliderDef, value_desc, 36, 32);
FIELD(PF_SliderDef, valid_min, 68, 4);
FIELD(PF_SliderDef, valid_max, 72, 4);
FIELD(PF_SliderDef, slider_min, 76, 4);
FIELD(PF_SliderDef, slider_max, 80, 4);
FIELD(PF_SliderDef, dephault, 84, 4);

// The first 88 bytes repeat the offsets of PF_SliderDef, and two 2-byte fields follow. The size of
// 92 is a multiple of 4, which suits an alignment of 4.
RECORD(PF_FixedSliderDef, 92, 4);
FIELD(PF_FixedSliderDef, value, 0, 4);
FIELD(PF_FixedSliderDef, value_str, 4, 32);
FIELD(PF_FixedSliderDef, value_desc, 36, 32);
FIELD(PF_FixedSliderDef, valid_min, 68, 4);
FIELD(PF_FixedSliderDef, valid_max, 72, 4);
FIELD(PF_FixedSliderDef, slider_min, 76, 4);
FIELD(PF_FixedSliderDef, slider_max, 80, 4);
FIELD(PF_FixedSliderDef, dephault, 84, 4);
FIELD(PF_FixedSliderDef, precision, 88, 2);
FIELD(PF_FixedSliderDef, display_flags, 90, 2);

RECORD(PF_FloatSliderDef, 88, 8);
// The value takes 8 bytes while the limits and the default take 4 each, so a value can carry more
// precision than the range it is compared with.
FIELD(PF_FloatSliderDef, value, 0, 8);
FIELD(PF_FloatSliderDef, phase, 8, 8);
// There is no value_str here, unlike in the two slider records above. The description therefore
// starts at 16, and the limits at 48 instead of 68.
FIELD(PF_FloatSliderDef, value_desc, 16, 32);
FIELD(PF_FloatSliderDef, valid_min, 48, 4);
FIELD(PF_FloatSliderDef, valid_max, 52, 4);
FIELD(PF_FloatSliderDef, slider_min, 56, 4);
FIELD(PF_FloatSliderDef, slider_max, 60, 4);
FIELD(PF_FloatSliderDef, dephault, 64, 4);
FIELD(PF_FloatSliderDef, precision, 68, 2);
FIELD(PF_FloatSliderDef, display_flags, 70, 2);
FIELD(PF_FloatSliderDef, fs_flags, 72, 4);
FIELD(PF_FloatSliderDef, curve_tolerance, 76, 4);
// One byte is followed by three bytes of padding, since exponent needs a multiple of 4. Widening
// the flag to 4 bytes would move nothing, so the size in this line is what would reveal it.
FIELD(PF_FloatSliderDef, useExponent, 80, 1);
FIELD(PF_FloatSliderDef, exponent, 84, 4);

RECORD(PF_AngleDef, 16, 4);
FIELD(PF_AngleDef, value, 0, 4);
// The default comes directly after the value here, before the limits; in the slider records it
// comes after them.
FIELD(PF_AngleDef, dephault, 4, 4);
FIELD(PF_AngleDef, valid_min, 8, 4);
FIELD(PF_AngleDef, valid_max, 12, 4);

RECORD(PF_PopupDef, 16, 8);
FIELD(PF_PopupDef, value, 0, 4);
FIELD(PF_PopupDef, num_choices, 4, 2);
FIELD(PF_PopupDef, dephault, 6, 2);
FIELD(PF_PopupDef, u, 8, 8);
// The nested path shows that the pointer starts at the very beginning of u. The 4 + 2 + 2 bytes
// before it end at 8, so no padding is needed.
FIELD(PF_PopupDef, u.namesptr, 8, 8);

// ---- Smart Render records and callbacks.
RECORD(PF_RenderRequest, 44, 4);
FIELD(PF_RenderRequest, rect, 0, 16);
FIELD(PF_RenderRequest, field, 16, 4);
FIELD(PF_RenderRequest, channel_mask, 20, 4);
FIELD(PF_RenderRequest, preserve_rgb_of_zero_alpha, 24, 1);
// Three named bytes fill the gap after the 1-byte flag, so reserved begins at 28 without hidden
// padding. PF_CheckoutResult does the same with reservedB.
FIELD(PF_RenderRequest, unused, 25, 3);
FIELD(PF_RenderRequest, reserved, 28, 16);

RECORD(PF_CheckoutResult, 76, 4);
FIELD(PF_CheckoutResult, result_rect, 0, 16);
FIELD(PF_CheckoutResult, max_result_rect, 16, 16);
FIELD(PF_CheckoutResult, par, 32, 8);
FIELD(PF_CheckoutResult, solid, 40, 1);
FIELD(PF_CheckoutResult, reservedB, 41, 3);
FIELD(PF_CheckoutResult, ref_width, 44, 4);
FIELD(PF_CheckoutResult, ref_height, 48, 4);
FIELD(PF_CheckoutResult, reserved, 52, 24);

RECORD(PF_PreRenderInput, 64, 8);
FIELD(PF_PreRenderInput, output_request, 0, 44);
// The 44-byte request is embedded, and the depth follows it directly as a 2-byte field. Two bytes
// of padding then align gpu_data at 48.
FIELD(PF_PreRenderInput, bitdepth, 44, 2);
FIELD(PF_PreRenderInput, gpu_data, 48, 8);
FIELD(PF_PreRenderInput, what_gpu, 56, 4);
FIELD(PF_PreRenderInput, device_index, 60, 4);

RECORD(PF_PreRenderOutput, 56, 8);
FIELD(PF_PreRenderOutput, result_rect, 0, 16);
FIELD(PF_PreRenderOutput, max_result_rect, 16, 16);
FIELD(PF_PreRenderOutput, solid, 32, 1);
FIELD(PF_PreRenderOutput, reserved, 33, 1);
// Two 1-byte fields at 32 and 33 put this 2-byte field at 34. It ends at 36, and four bytes of
// padding precede the pointer at 40.
FIELD(PF_PreRenderOutput, flags, 34, 2);
FIELD(PF_PreRenderOutput, pre_render_data, 40, 8);
FIELD(PF_PreRenderOutput, delete_pre_render_data_func, 48, 8);

RECORD(PF_SmartRenderInput, 72, 8);
FIELD(PF_SmartRenderInput, output_request, 0, 44);
FIELD(PF_SmartRenderInput, bitdepth, 44, 2);
// This pointer sits where PF_PreRenderInput has gpu_data, and moves the three GPU fields on by 8
// bytes. The two input records agree only up to bitdepth, so one must not be read as the other.
FIELD(PF_SmartRenderInput, pre_render_data, 48, 8);
FIELD(PF_SmartRenderInput, gpu_data, 56, 8);
FIELD(PF_SmartRenderInput, what_gpu, 64, 4);
FIELD(PF_SmartRenderInput, device_index, 68, 4);

RECORD(PF_PreRenderExtra, 24, 8);
FIELD(PF_PreRenderExtra, input, 0, 8);
FIELD(PF_PreRenderExtra, output, 8, 8);
FIELD(PF_PreRenderExtra, cb, 16, 8);
RECORD(PF_SmartRenderExtra, 16, 8);
FIELD(PF_SmartRenderExtra, input, 0, 8);
// With no output pointer in this record, the callbacks are the second field, at 8; in
// PF_PreRenderExtra they are the third, at 16.
FIELD(PF_SmartRenderExtra, cb, 8, 8);

TABLE(PF_PreRenderCallbacks, 2);
SLOT(PF_PreRenderCallbacks, checkout_layer, 0);
SLOT(PF_PreRenderCallbacks, GuidMixInPtr, 1);
TABLE(PF_SmartRenderCallbacks, 3);
SLOT(PF_SmartRenderCallbacks, checkout_layer_pixels, 0);
SLOT(PF_SmartRenderCallbacks, checkin_layer_pixels, 1);
SLOT(PF_SmartRenderCallbacks, checkout_output, 2);

// ---- The basic suite and the suites acquired through it: their size and
// ---- the slot of every function that the module calls or the host fills.
TABLE(SPBasicSuite, 7);
SLOT(SPBasicSuite, AcquireSuite, 0);
SLOT(SPBasicSuite, ReleaseSuite, 1);
SLOT(SPBasicSuite, IsEqual, 2);
SLOT(SPBasicSuite, AllocateBlock, 3);
SLOT(SPBasicSuite, FreeBlock, 4);
SLOT(SPBasicSuite, ReallocateBlock, 5);
SLOT(SPBasicSuite, Undefined, 6);

TABLE(PF_HandleSuite1, 6);
SLOT(PF_HandleSuite1, host_new_handle, 0);
SLOT(PF_HandleSuite1, host_lock_handle, 1);
SLOT(PF_HandleSuite1, host_unlock_handle, 2);
SLOT(PF_HandleSuite1, host_dispose_handle, 3);
SLOT(PF_HandleSuite1, host_get_handle_size, 4);
SLOT(PF_HandleSuite1, host_resize_handle, 5);

TABLE(PF_Iterate8Suite1, 5);
SLOT(PF_Iterate8Suite1, iterate, 0);
SLOT(PF_Iterate8Suite1, iterate_origin, 1);
SLOT(PF_Iterate8Suite1, iterate_lut, 2);
SLOT(PF_Iterate8Suite1, iterate_origin_non_clip_src, 3);
SLOT(PF_Iterate8Suite1, iterate_generic, 4);
// There is no iterate_lut in the 16-bit and float tables, so iterate_origin_non_clip_src is at
// slot 2 here and at slot 3 in the 8-bit one.
TABLE(PF_iterate16Suite1, 3);
SLOT(PF_iterate16Suite1, iterate, 0);
SLOT(PF_iterate16Suite1, iterate_origin, 1);
SLOT(PF_iterate16Suite1, iterate_origin_non_clip_src, 2);
TABLE(PF_iterateFloatSuite1, 3);
SLOT(PF_iterateFloatSuite1, iterate, 0);
SLOT(PF_iterateFloatSuite1, iterate_origin, 1);
SLOT(PF_iterateFloatSuite1, iterate_origin_non_clip_src, 2);

// The suite has the 19 functions alone, 152 bytes, without the trailing field that makes
// PF_ANSICallbacks 160. The slots named here carry the same numbers in both.
TABLE(PF_ANSICallbacksSuite1, 19);
SLOT(PF_ANSICallbacksSuite1, atan, 0);
SLOT(PF_ANSICallbacksSuite1, tan, 14);
SLOT(PF_ANSICallbacksSuite1, sprintf, 15);
SLOT(PF_ANSICallbacksSuite1, strcpy, 16);
SLOT(PF_ANSICallbacksSuite1, asin, 17);
SLOT(PF_ANSICallbacksSuite1, acos, 18);

TABLE(AEGP_UtilitySuite3, 25);
SLOT(AEGP_UtilitySuite3, AEGP_ReportInfo, 0);
SLOT(AEGP_UtilitySuite3, AEGP_EndUndoGroup, 6);
SLOT(AEGP_UtilitySuite3, AEGP_RegisterWithAEGP, 7);
SLOT(AEGP_UtilitySuite3, AEGP_GetMainHWND, 8);
// The last function is at slot 24, one less than the 25 slots of the table, because slots count
// from zero. The other long suites below are pinned at their last slot in the same way.
SLOT(AEGP_UtilitySuite3, AEGP_WriteToDebugLog, 24);

TABLE(AEGP_PFInterfaceSuite1, 5);
SLOT(AEGP_PFInterfaceSuite1, AEGP_GetEffectLayer, 0);
SLOT(AEGP_PFInterfaceSuite1, AEGP_GetNewEffectForEffect, 1);
SLOT(AEGP_PFInterfaceSuite1, AEGP_ConvertEffectToCompTime, 2);
SLOT(AEGP_PFInterfaceSuite1, AEGP_GetEffectCameraMatrix, 4);

TABLE(AEGP_LayerSuite5, 46);
SLOT(AEGP_LayerSuite5, AEGP_GetCompNumLayers, 0);
SLOT(AEGP_LayerSuite5, AEGP_IsLayerAudioReallyOn, 13);
SLOT(AEGP_LayerSuite5, AEGP_GetLayerCurrentTime, 14);
SLOT(AEGP_LayerSuite5, AEGP_GetLayerInPoint, 15);
SLOT(AEGP_LayerSuite5, AEGP_GetLayerFromLayerID, 45);

TABLE(AEGP_StreamSuite2, 22);
SLOT(AEGP_StreamSuite2, AEGP_IsStreamLegal, 0);
SLOT(AEGP_StreamSuite2, AEGP_GetEffectNumParamStreams, 4);
SLOT(AEGP_StreamSuite2, AEGP_GetNewEffectStreamByIndex, 5);
SLOT(AEGP_StreamSuite2, AEGP_GetNewMaskStream, 6);
SLOT(AEGP_StreamSuite2, AEGP_DisposeStream, 7);
SLOT(AEGP_StreamSuite2, AEGP_GetStreamName, 8);
SLOT(AEGP_StreamSuite2, AEGP_DuplicateStreamRef, 21);

TABLE(AEGP_DynamicStreamSuite3, 18);
SLOT(AEGP_DynamicStreamSuite3, AEGP_GetNewStreamRefForLayer, 0);
SLOT(AEGP_DynamicStreamSuite3, AEGP_GetNumStreamsInGroup, 3);
SLOT(AEGP_DynamicStreamSuite3, AEGP_GetDynamicStreamFlags, 4);
SLOT(AEGP_DynamicStreamSuite3, AEGP_SetDynamicStreamFlag, 5);
SLOT(AEGP_DynamicStreamSuite3, AEGP_GetNewStreamRefByIndex, 6);
SLOT(AEGP_DynamicStreamSuite3, AEGP_GetStreamIndexInParent, 17);

TABLE(AEGP_EffectSuite3, 17);
SLOT(AEGP_EffectSuite3, AEGP_GetLayerNumEffects, 0);
SLOT(AEGP_EffectSuite3, AEGP_EffectCallGeneric, 7);
SLOT(AEGP_EffectSuite3, AEGP_DisposeEffect, 8);
SLOT(AEGP_EffectSuite3, AEGP_ApplyEffect, 9);
SLOT(AEGP_EffectSuite3, AEGP_DuplicateEffect, 16);

// ---- Constants.
static_assert(PF_Cmd_ABOUT == 0 && PF_Cmd_GLOBAL_SETUP == 1 && PF_Cmd_GLOBAL_SETDOWN == 3 &&
                  PF_Cmd_PARAMS_SETUP == 4 && PF_Cmd_SEQUENCE_SETUP == 5 && PF_Cmd_RENDER == 11 &&
                  PF_Cmd_UPDATE_PARAMS_UI == 14 && PF_Cmd_SMART_PRE_RENDER == 23 && PF_Cmd_SMART_RENDER == 24 &&
                  PF_Cmd_SMART_RENDER_GPU == 31 && PF_Cmd_NUM_CMDS == 34,
              "command numbers");
// The numbers are not contiguous: 4 is followed by 512. PF_Interrupt_CANCEL lies within the error
// range, so a test for a nonzero result also catches a cancelled call.
static_assert(PF_Err_NONE == 0 && PF_Err_OUT_OF_MEMORY == 4 && PF_Err_INTERNAL_STRUCT_DAMAGED == 512 &&
                  PF_Err_INVALID_INDEX == 513 && PF_Err_UNRECOGNIZED_PARAM_TYPE == 514 &&
                  PF_Err_INVALID_CALLBACK == 515 && PF_Err_BAD_CALLBACK_PARAM == 516 &&
                  PF_Interrupt_CANCEL == 517 && PF_Err_CANNOT_PARSE_KEYFRAME_TEXT == 518,
              "error numbers");
static_assert(kSPNoError == 0 && kSPSuiteNotFoundError == 0x53214664, "basic-suite errors");
// The values run without a gap from -1 to 18. The reserved types keep their numbers, so that those
// after them do not shift.
static_assert(PF_Param_RESERVED == -1 && PF_Param_LAYER == 0 && PF_Param_SLIDER == 1 && PF_Param_FIX_SLIDER == 2 &&
                  PF_Param_ANGLE == 3 && PF_Param_CHECKBOX == 4 && PF_Param_COLOR == 5 && PF_Param_POINT == 6 &&
                  PF_Param_POPUP == 7 && PF_Param_CUSTOM == 8 && PF_Param_NO_DATA == 9 &&
                  PF_Param_FLOAT_SLIDER == 10 && PF_Param_ARBITRARY_DATA == 11 && PF_Param_PATH == 12 &&
                  PF_Param_GROUP_START == 13 && PF_Param_GROUP_END == 14 && PF_Param_BUTTON == 15 &&
                  PF_Param_RESERVED2 == 16 && PF_Param_RESERVED3 == 17 && PF_Param_POINT_3D == 18,
              "parameter types");
// Each flag other than NONE is a single bit, so flags can be combined with a bitwise or.
static_assert(PF_OutFlag_NONE == 0 && PF_OutFlag_USE_OUTPUT_EXTENT == 0x40 &&
                  PF_OutFlag_DEEP_COLOR_AWARE == 0x2000000 && PF_OutFlag_SEND_UPDATE_PARAMS_UI == 0x4000000,
              "out flags");
// These bits belong to a second word, out_flags2, and are numbered independently of the first. A
// flag put in the wrong word would be read as some other bit.
static_assert(PF_OutFlag2_NONE == 0 && PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG == 0x8 &&
                  PF_OutFlag2_SUPPORTS_SMART_RENDER == 0x400 && PF_OutFlag2_FLOAT_COLOR_AWARE == 0x1000 &&
                  PF_OutFlag2_SUPPORTS_THREADED_RENDERING == 0x08000000,
              "out flags 2");
static_assert(PF_ValueDisplayFlag_NONE == 0 && PF_ValueDisplayFlag_PERCENT == 1 && PF_ValueDisplayFlag_PIXEL == 2,
              "value display flags");
static_assert(PF_WorldFlag_DEEP == 0x1 && PF_WorldFlag_WRITEABLE == 0x2, "world flags");
// NONE is zero, so a default cleared to zero names no layer; MYSELF has to be set explicitly.
static_assert(PF_LayerDefault_MYSELF == -1 && PF_LayerDefault_NONE == 0, "layer defaults");
// The combined mask is the sum of the four bits: 1 + 2 + 4 + 8 = 0xF.
static_assert(PF_ChannelMask_ALPHA == 0x1 && PF_ChannelMask_RED == 0x2 && PF_ChannelMask_GREEN == 0x4 &&
                  PF_ChannelMask_BLUE == 0x8 && PF_ChannelMask_ARGB == 0xF,
              "channel masks");
static_assert(PF_Field_FRAME == 0 && PF_Field_UPPER == 1 && PF_Field_LOWER == 2, "fields");
static_assert(AEGP_DynStreamFlag_ACTIVE_EYEBALL == 0x1 && AEGP_DynStreamFlag_HIDDEN == 0x2 &&
                  AEGP_DynStreamFlag_DISABLED == 0x10,
              "dynamic stream flags");
static_assert(AEGP_LTimeMode_LayerTime == 0 && AEGP_LTimeMode_CompTime == 1, "layer time modes");
// These lengths count characters without the terminating null, so the matching arrays in the
// records are one byte longer: 32 and 256.
static_assert(PF_MAX_EFFECT_NAME_LEN == 31 && PF_MAX_EFFECT_PARAM_NAME_LEN == 31 &&
                  PF_MAX_PARAM_DESCRIPTION_LEN == 31 && PF_MAX_PARAM_VALUE_LEN == 31 && PF_MAX_EFFECT_MSG_LEN == 255,
              "text lengths");
// The 16-bit maximum is 32768, not 65535. It does not fit a signed 16-bit integer, and a channel
// can hold values above it.
static_assert(PF_MAX_CHAN8 == 255 && PF_MAX_CHAN16 == 32768, "channel maxima");
static_assert(PF_Stage_DEVELOP == 0 && PF_Stage_ALPHA == 1 && PF_Stage_BETA == 2 && PF_Stage_RELEASE == 3,
              "stages");

namespace {

// Suite names and the version numbers passed to AcquireSuite with them.
TEST(HostInterface, SuitesAreAskedForByTheirNameAndVersionNumber) {
  struct Suite {
    const char* name;
    long version;
    const char* expected_name;
    // The expected number is written out as a literal because it need not match the digit in the
    // constant's name: kPFHandleSuiteVersion1 is 2 and kAEGPLayerSuiteVersion5 is 11.
    long expected_version;
  };
  const Suite suites[] = {
      {kSPBasicSuite, kSPBasicSuiteVersion, "SP Basic Suite", 4},
      {kPFHandleSuite, kPFHandleSuiteVersion1, "PF Handle Suite", 2},
      {kPFIterate8Suite, kPFIterate8SuiteVersion1, "PF Iterate8 Suite", 1},
      {kPFIterate16Suite, kPFIterate16SuiteVersion1, "PF iterate16 Suite", 1},
      {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, "PF iterateFloat Suite", 1},
      {kPFANSISuite, kPFANSISuiteVersion1, "PF ANSI Suite", 1},
      {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, "AEGP Utility Suite", 7},
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, "AEGP PF Interface Suite", 1},
      {kAEGPLayerSuite, kAEGPLayerSuiteVersion5, "AEGP Layer Suite", 11},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion2, "AEGP Stream Suite", 7},
      {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion3, "AEGP Dynamic Stream Suite", 3},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, "AEGP Effect Suite", 3},
  };
  for (const Suite& s : suites) {
    EXPECT_STREQ(s.name, s.expected_name);
    EXPECT_EQ(s.version, s.expected_version) << s.expected_name;
  }
}

// The version word packs the version in two parts: versions above 7 use the
// high bits.
TEST(HostInterface, VersionWordPacksEveryPart) {
  struct Case {
    A_u_long version, subversion, bugfix, stage, build;
    A_u_long word;
  };
  // The rows show build in bits 0 to 8, stage from bit 9, bugfix from 11, subversion from 15 and
  // the low three bits of the version from 19. The rest of the version starts at bit 26. Version
  // 13 is 8 + 5, so it gives 1 << 26 and 5 << 19; version 8 leaves the low part empty.
  const Case cases[] = {
      {1, 0, 0, 0, 0, 0x00080000}, {1, 2, 3, 1, 4, 0x00091A04},   {7, 15, 15, 3, 511, 0x003FFFFF},
      {8, 0, 0, 0, 0, 0x04000000}, {13, 29, 1, 2, 7, 0x042E8C07}, {127, 0, 0, 0, 0, 0x3C380000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PF_VERSION(c.version, c.subversion, c.bugfix, c.stage, c.build), c.word)
        << c.version << "." << c.subversion << "." << c.bugfix << " stage " << c.stage << " build " << c.build;
  }
}

}  // namespace
