/*
 * Holds the texts in one constant table and finds each by using its id as the row number. The
 * returned pointer refers to the table itself, so callers neither free nor change it.
 */
#include "shell/strings.h"

namespace {
struct TableString {
  A_long id;
  A_char text[256];
};

// The entry at position p holds id p.
const TableString kStrings[] = {
    {StrID_NONE, ""},
    {StrID_Name, "VYTDirectionalBlur"},
    {StrID_Description, "Empty sample for you to mess around with"},
    {StrID_Angle, "Angle"},
    {StrID_BrightnessGain, "Brightness Gain"},
    {StrID_SizeVariation, "Size Variation"},
    {StrID_FrontBlurGroup, "Front Blur Parameters"},
    {StrID_BackBlurGroup, "Back Blur Parameters"},
    {StrID_AlphaFade, "Alpha Fade"},
    {StrID_BlurStrength, "Blur Strength"},
    {StrID_SharpTail, "Sharp Tail"},
    {StrID_NoiseVariation, "Noise Variation"},
    {StrID_NoiseGroup, "Noise Parameters"},
    {StrID_NoiseType, "Noise Type"},
    {StrID_NoiseTypeChoices, "Smooth | Block | Layer"},
    {StrID_NoiseLayer, "Noise Layer"},
    {StrID_Seed, "Seed"},
    {StrID_Offset, "Offset"},
    {StrID_Thickness, "Thickness"},
};
// This catches a missing or extra row, not two swapped ones: StrID_Angle is 3, so its text must
// stay in the fourth row.
static_assert(sizeof(kStrings) / sizeof(kStrings[0]) == StrID_NUMTYPES, "one entry per string id");
}  // namespace

const A_char* get_string(A_long str_id) { return kStrings[str_id].text; }
