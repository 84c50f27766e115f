#include "noise/value_noise.h"

// Placeholder: the value-noise field is being written.
PF_Err ValueNoiseField::init(const HandleMemory&, A_long, A_long, float, float, std::uint32_t) { return 0; }
float ValueNoiseField::sample(A_long, A_long, bool) const { return 0.0f; }
float ValueNoiseField::table_lookup(float) const { return 0.0f; }
void ValueNoiseField::release() {}
