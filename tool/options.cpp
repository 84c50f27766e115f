/*
 * Turns the words of the render command into a RenderOptions, and the registered controls into the
 * flags that set them. control_specs joins a table of flags with the module's registration;
 * parse_render_options then puts the words of settings files in place, gives the controls their
 * defaults and walks the words, trying the plain flags before parse_flag. The specs and
 * options.controls run in parallel by position, so their order must not change between the two.
 * The first problem stops the parsing, with its message in `error`. Help and range messages are
 * built from the same specs.
 */
#include "tool/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <utility>

#include "effect/controls.h"
#include "tool/commands.h"
#include "tool/sequence.h"
#include "tool/io/image_io.h"
#include "tool/text.h"

namespace tool {
namespace {

// The flags of the controls, by the effect's parameter index; their
// names, types, ranges and defaults come from the module.
struct Flag {
  A_long index;
  std::string flag;
  const char* help;
};
// The order of this table becomes the order of the specs, and so of options.controls and of the
// help. An index that the module does not register makes control_specs throw.
const Flag kFlags[] = {
    {DB_ANGLE, "--angle",
     "direction of the front smear, clockwise from up (0 up, 90 right);\n"
     "                            the back smear runs the opposite way"},
    {DB_BRIGHTNESS_GAIN, "--brightness-gain", "factor on the colour of the result"},
    {DB_SIZE_VARIATION, "--size-variation", "how much smaller shapes smear less than the largest one"},
    {DB_FRONT_BLUR_STRENGTH, "--front-strength", "length of the smear toward the front, in pixels"},
    {DB_FRONT_ALPHA_FADE, "--front-fade", "length over which the front smear fades out, in pixels"},
    {DB_FRONT_SHARP_TAIL, "--front-sharp-tail",
     "how much the front smear shortens away from the middle row of each shape"},
    {DB_BACK_BLUR_STRENGTH, "--back-strength", "length of the smear toward the back, in pixels"},
    {DB_BACK_ALPHA_FADE, "--back-fade", "length over which the back smear fades out, in pixels"},
    {DB_BACK_SHARP_TAIL, "--back-sharp-tail", "how much the back smear shortens away from the middle row of each shape"},
    {DB_NOISE_VARIATION, "--noise-variation", "how strongly noise varies the length of the smear"},
    {DB_NOISE_TYPE, "--noise-type", "smooth or block value noise, or the brightness of the Noise Layer"},
    {DB_SEED, "--seed", "seed of the smooth and block noise"},
    {DB_OFFSET, "--offset", "phase of the smooth and block noise, in degrees"},
    {DB_THICKNESS, "--thickness", "cell size of the smooth and block noise, in pixels"},
};

// Reads a whole argument as a finite decimal number.
bool parse_number(const std::string& text, double& value) {
  // strtod converts nothing in an empty text and leaves `end` on the terminating null, which the
  // last test would take for a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // "12px" fails because `end` stops at the p, and "1e999" because errno reports the overflow.
  // strtod also accepts "inf" and "nan", which isfinite turns away.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool parse_whole(const std::string& text, long long lo, long long hi, long long& value) {
  double d = 0.0;
  // The number goes through a double, so "8.0" and "1e3" count as whole and "8.5" does not. The
  // range is tested before the cast, since casting a double that does not fit a long long is
  // undefined. `value` is not touched on failure.
  if (!parse_number(text, d) || d != std::floor(d) || d < double(lo) || d > double(hi)) return false;
  value = static_cast<long long>(d);
  return true;
}

// The position (from 1) of `name` in a "|"-separated list, or 0.
int choice_position(const std::string& name, const char* choices) {
  // The typed name is lowered but the list is not: `choices` must be in lower case already, as
  // control_specs stores it. Positions count from 1, which leaves 0 free to mean that no name
  // matched.
  const std::string wanted = lower(name);
  std::istringstream list(choices);
  std::string item;
  for (int pos = 1; std::getline(list, item, '|'); ++pos)
    if (item == wanted) return pos;
  return 0;
}

std::string number_text(double v) {
  std::ostringstream s;
  // A stream's default format keeps six significant digits and drops trailing zeros, so 100.0
  // prints as "100" and 0.5 as "0.5".
  s << v;
  return s.str();
}

std::string range_text(const ControlSpec& spec) {
  switch (spec.kind) {
    case ControlKind::angle:
      // An angle has no registered range; these are the limits of 16.16 storage that to_fixed
      // enforces, the upper one being 2147483647 / 65536.
      return "-32768 to 32767.99998 degrees";
    case ControlKind::choice:
      return "one of " + spec.choices;
    default:
      if (spec.percent) return number_text(spec.valid_min) + " to " + number_text(spec.valid_max) + " percent";
      return number_text(spec.valid_min) + " to " + number_text(spec.valid_max);
  }
}

// Stores `text` as the value of the control; false when it is not a value
// of the control's valid range.
bool set_control(const ControlSpec& spec, const std::string& text, ControlValue& value) {
  double d = 0.0;
  long long whole = 0;
  switch (spec.kind) {
    case ControlKind::angle:
      // to_fixed is the one limit on an angle, so a value beyond a full turn is accepted and kept.
      // 90 is stored as 5898240.
      return parse_number(text, d) && to_fixed(d, value.fixed);
    case ControlKind::percent: {
      // The range is checked on the stored 16.16 values.
      std::int32_t fixed = 0, lo = 0, hi = 0;
      if (!parse_number(text, d) || !to_fixed(d, fixed)) return false;
      // The limits are scaled just as the value is, so both sides carry the same rounding: with a
      // maximum of 100, "100.000001" becomes 6553600, the same stored number as 100, and passes.
      if (!to_fixed(spec.valid_min, lo) || !to_fixed(spec.valid_max, hi) || fixed < lo || fixed > hi) return false;
      value.fixed = fixed;
      return true;
    }
    case ControlKind::integer:
      if (!parse_whole(text, static_cast<long long>(spec.valid_min), static_cast<long long>(spec.valid_max), whole))
        return false;
      // Unlike angles and percentages, a whole number sits in `fixed` without scaling: 7 is stored
      // as 7. Code that reads `fixed` must look at the kind first.
      value.fixed = static_cast<std::int32_t>(whole);
      return true;
    case ControlKind::real:
      if (!parse_number(text, d) || d < spec.valid_min || d > spec.valid_max) return false;
      value.real = d;
      return true;
    case ControlKind::choice: {
      // Names are tried before numbers, so a choice whose name is itself a number wins over the
      // position of that number. With the choices "a|b|c", both "B" and "2" store 2.
      int pos = choice_position(text, spec.choices.c_str());
      if (pos == 0 && parse_whole(text, static_cast<long long>(spec.valid_min),
                                  static_cast<long long>(spec.valid_max), whole))
        pos = static_cast<int>(whole);
      if (pos == 0) return false;
      value.fixed = pos;
      return true;
    }
  }
  return false;
}

// Stores "FRAME:VALUE,FRAME:VALUE..." as the control's keyframes, each value
// checked as set_control checks one; false with a message in `error`.
bool set_keys(const ControlSpec& spec, const std::string& text, ControlValue& value, std::string& error) {
  // `value` is written at the very end, after the whole list has passed, so a bad list leaves the
  // control as it was on entry.
  const std::string& flag = spec.flag;
  std::istringstream items(text);
  std::vector<ControlKey> keys;
  for (std::string item; std::getline(items, item, ',');) {
    const std::size_t colon = item.find(':');
    double frame = 0.0;
    // The missing colon is tested first because the substr calls below rely on it. The item is cut
    // at its first colon, so a second one ends up in the value text. The frame's limits are
    // checked while it is still a double, ahead of the cast to long.
    if (colon == std::string::npos || !parse_number(item.substr(0, colon), frame) || frame != std::floor(frame) ||
        frame < -double(kMaxFrame) || frame > double(kMaxFrame)) {
      error = flag + ": '" + shown_name(item) + "' is not a keyframe FRAME:VALUE (frames from -" +
              std::to_string(kMaxFrame) + " to " + std::to_string(kMaxFrame) + ")";
      return false;
    }
    const std::string at = item.substr(colon + 1);
    // The copy brings along the field that set_control does not write, since a kind fills either
    // `fixed` or `real`. Both fields then go into the key.
    ControlValue key_value = value;
    if (!set_control(spec, at, key_value)) {
      error = flag + ": '" + shown_name(at) + "' at frame " + shown_name(item.substr(0, colon)) + " is not a valid " +
              spec.name + " (" + range_text(spec) + ")";
      return false;
    }
    const long f = static_cast<long>(frame);
    // Two keys on one frame would leave it open which value holds there, so they are refused
    // rather than letting the later one win.
    for (const ControlKey& k : keys)
      if (k.frame == f) {
        error = flag + ": frame " + std::to_string(f) + " has two keyframes";
        return false;
      }
    keys.push_back({f, key_value.fixed, key_value.real});
  }
  // getline yields no item after a final comma, so "1:0," would otherwise pass as one key. An
  // empty text yields no items at all, and keys.empty() must come first because back() may not be
  // called on an empty string.
  if (keys.empty() || text.back() == ',') {
    error = flag + ": '" + shown_name(text) + "' is not a list of keyframes FRAME:VALUE,FRAME:VALUE";
    return false;
  }
  // Keys may be typed in any order. The frames are distinct by now, so the sorted order is fully
  // determined.
  std::sort(keys.begin(), keys.end(), [](const ControlKey& a, const ControlKey& b) { return a.frame < b.frame; });
  // The plain value repeats the earliest key, not the first one typed: "10:5,1:2" leaves 2 here.
  value.fixed = keys[0].fixed;
  value.real = keys[0].real;
  value.keys = std::move(keys);
  return true;
}

}  // namespace

namespace {

// The words of one line of a settings file (settings_words); false, with
// `error`, for a quote not closed.
bool line_words(const std::string& line, std::vector<std::string>& words, std::string& error) {
  std::size_t i = 0;
  // The carriage return counts as blank, so a file with CRLF line ends reads like one with plain
  // line feeds, where getline has already removed the line feed.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    // A # outside quotes ends the line even in the middle of a word: a#b yields the word a, and
    // the next turn of the loop returns here.
    if (i == line.size() || line[i] == '#') return true;
    std::string word;
    // Quotes may open inside a word, so --layer="my layer" is a single word with the quotes
    // removed. A bare pair of quotes gives an empty word, which is still pushed.
    while (i < line.size() && !blank(line[i]) && line[i] != '#') {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      for (++i;; ++i) {
        if (i == line.size()) {
          error = "a quote (\") is not closed on its line";
          return false;
        }
        if (line[i] == '"') break;
        // A backslash escapes just a quote or another backslash; before any other character it
        // stays as typed, so "out\new" keeps its backslash and does not turn into a line break.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i];
      }
      // Steps over the closing quote and carries on with the same word, so "a b"c reads as one
      // word, a bc.
      ++i;
    }
    words.push_back(word);
  }
}

}  // namespace

// Appends to `words` and `lines` without clearing them, which lets expand_settings read a file
// straight into the arguments gathered so far. When `lines` is given it gains one entry per
// accepted word, holding the line number from 1. On failure, words read before the problem remain
// in `words`. Both pointers may be null.
bool settings_words(std::istream& in, std::vector<std::string>& words, std::vector<int>* lines, std::string* error) {
  int number = 0;
  std::string why;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Remembers where this line's words begin, so that the check below covers them alone and not
    // what the caller had in the vector before.
    const std::size_t first = words.size();
    if (!line_words(line, words, why)) {
      if (error != nullptr) *error = std::to_string(number) + ": " + why;
      return false;
    }
    for (std::size_t i = first; i < words.size(); ++i) {
      // Refusing the flag here keeps expansion one level deep, so a file can neither include
      // itself nor form a loop with another. 11 is the length of "--settings=".
      if (words[i] == "--settings" || words[i].compare(0, 11, "--settings=") == 0) {
        if (error != nullptr) *error = std::to_string(number) + ": a settings file cannot name another one";
        return false;
      }
      if (lines != nullptr) lines->push_back(number);
    }
  }
  // getline stops in the same way at the end of the file and on a read error, so a true result
  // does not prove that everything was read; expand_settings looks at the stream's bad()
  // afterwards.
  return true;
}

std::string settings_word(const std::string& word) {
  // An empty word needs quotes because it would vanish from the line without them, and a # needs
  // them because it would start a comment. A plain word such as --angle is returned unchanged.
  if (!word.empty() && word.find_first_of(" \t\"\\#") == std::string::npos) return word;
  std::string quoted = "\"";
  for (const char c : word) {
    // Puts a backslash before the two characters that line_words unescapes, so a\b is written as
    // "a\\b" and read back as a\b.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

// The arguments with every "--settings FILE" replaced by the arguments in
// the file; `origins` says where each came from: "FILE:LINE" for a word of
// a settings file, empty for the command line's.
bool expand_settings(const std::vector<std::string>& args, std::vector<std::string>& expanded,
                     std::vector<std::string>& origins, std::string& error) {
  // `expanded` and `origins` must come out equally long, because parse_render_options reads both
  // with one index. Each branch that adds words therefore adds as many origins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string file;
    if (args[i] == "--settings") {
      if (i + 1 >= args.size()) {
        error = "--settings needs a file name";
        return false;
      }
      file = args[++i];
    } else if (args[i].compare(0, 11, "--settings=") == 0) {
      file = args[i].substr(11);
    } else {
      expanded.push_back(args[i]);
      if (args[i] == "--") {
        // Whatever follows "--" is copied as it stands, so an input file that happens to be called
        // --settings is not opened as a settings file. The resize gives "--" and the copied words
        // empty origins in one step.
        expanded.insert(expanded.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        origins.resize(expanded.size());
        return true;
      }
      origins.emplace_back();
      continue;
    }
    std::ifstream in(file);
    if (!in) {
      error = "--settings: " + shown_name(file) + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    std::vector<int> lines;
    std::string why;
    if (!settings_words(in, expanded, &lines, &why)) {
      // `why` already starts with the line number, so the message reads FILE:LINE: reason, the
      // same form that the origins have.
      error = shown_name(file) + ":" + why;
      return false;
    }
    for (const int line : lines) origins.push_back(shown_name(file) + ":" + std::to_string(line));
    // bad() reports a read error and not the end of the file. Without this test, a file whose
    // reading broke off halfway would be taken as complete.
    if (in.bad()) {
      error = "--settings: " + shown_name(file) + ": cannot be read";
      return false;
    }
  }
  return true;
}

ControlValue default_value(const ControlSpec& spec) {
  ControlValue v;
  v.param_index = spec.param_index;
  v.kind = spec.kind;
  // The field and its scale depend on the kind and must agree with what set_control stores: a
  // default of 50 becomes 50.0 in `real` for a real control, 3276800 in `fixed` for a percent one,
  // and 50 in `fixed` for an integer one.
  if (spec.kind == ControlKind::real)
    v.real = spec.default_value;
  else if (spec.kind == ControlKind::angle || spec.kind == ControlKind::percent)
    to_fixed(spec.default_value, v.fixed);
  else
    v.fixed = static_cast<std::int32_t>(spec.default_value);
  return v;
}

}  // namespace

namespace {

// How the command line takes the value of each type of control it can set.
const std::pair<PF_ParamType, ControlKind> kKinds[] = {
    {PF_Param_ANGLE, ControlKind::angle},      {PF_Param_FIX_SLIDER, ControlKind::percent},
    {PF_Param_SLIDER, ControlKind::integer},   {PF_Param_FLOAT_SLIDER, ControlKind::real},
    {PF_Param_POPUP, ControlKind::choice},
};

}  // namespace

// Builds one spec per entry of kFlags, in that order, and checks the table against the module in
// both directions: a flag without a registered control throws, and so does a control with a
// default, other than a layer, that has no flag. A change in the module's controls therefore shows
// when the specs are built and not as a flag that has no effect.
std::vector<ControlSpec> control_specs(const Registration& registration) {
  std::vector<ControlSpec> specs;
  for (const Flag& f : kFlags) {
    const RegisteredControl* registered = nullptr;
    for (const RegisteredControl& c : registration.controls)
      if (c.index == f.index) registered = &c;
    if (registered == nullptr)
      throw CommandError{"the module registers no control " + std::to_string(f.index) + " for " + f.flag, kExitUsage};
    const RegisteredControl& c = *registered;
    ControlSpec spec;
    spec.flag = f.flag;
    spec.name = c.name;
    spec.param_index = c.index;
    spec.help = f.help;
    spec.valid_min = c.valid.min;
    spec.valid_max = c.valid.max;
    spec.default_value = c.dephault;
    // This is separate from ControlKind::percent, which stands for a 16.16 slider whatever its
    // unit. A float slider displayed in percent has kind real with this set, and range_text goes
    // by this field for its wording.
    spec.percent = c.unit == "percent";
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const auto& k) { return k.first == c.param_type; });
    // Checkboxes, colours and points have no entry in kKinds, so a flag whose control turns into
    // one of these stops here. substr(2) drops the flag's leading dashes.
    if (kind == std::end(kKinds))
      throw CommandError{"the module registers " + f.flag.substr(2) + " as a " + c.type + ", which dirblur cannot set",
                         kExitUsage};
    spec.kind = kind->second;
    // Joins the names in lower case, the form that choice_position compares with: Smooth and Block
    // become "smooth|block".
    if (spec.kind == ControlKind::choice)
      for (const std::string& choice : c.choices) spec.choices += (spec.choices.empty() ? "" : "|") + lower(choice);
    // A name that another control shares gets the first word of its group's.
    for (const RegisteredControl& other : registration.controls)
      if (&other != &c && other.name == c.name && other.param_type != PF_Param_GROUP_END && !c.group.empty()) {
        // A control Strength in a group Front Blur becomes "Front Strength", which keeps messages
        // about two controls of the same name apart. For a group name of one word find returns
        // npos, and substr then takes the whole name.
        spec.name = c.group.substr(0, c.group.find(' ')) + " " + c.name;
        break;
      }
    specs.push_back(std::move(spec));
  }
  // Every control that holds a value is offered.
  for (const RegisteredControl& c : registration.controls)
    if (c.has_default && c.param_type != PF_Param_LAYER &&
        std::none_of(specs.begin(), specs.end(), [&](const ControlSpec& s) { return s.param_index == c.index; }))
      throw CommandError{"the module registers " + c.name + " (" + std::to_string(c.index) +
                             "), which dirblur has no flag for",
                         kExitUsage};
  return specs;
}

bool to_fixed(double value, std::int32_t& fixed) {
  // A NaN would pass the range test below, since comparisons with it are false, and reach a cast
  // that is undefined for it.
  if (!std::isfinite(value)) return false;
  const double scaled = std::round(value * 65536.0);  // exact: a power-of-two scale
  // The limits apply after rounding: 32767.99999 scales to about 2147483647.3, rounds down and
  // fits, while 32768 scales to 2147483648 and is refused. `fixed` keeps its old content on
  // failure.
  if (scaled < -2147483648.0 || scaled > 2147483647.0) return false;
  fixed = static_cast<std::int32_t>(scaled);
  return true;
}

// Searches by the effect's parameter index, not by position in the vector. The result refers into
// `options`, so it must not outlive it or a change to the list of controls.
const ControlValue& control(const RenderOptions& options, int param_index) {
  for (const ControlValue& v : options.controls)
    if (v.param_index == param_index) return v;
  std::abort();  // every control has a value once parsing starts
}

ReadLimits input_limits(const RenderOptions& options, bool keep_others) {
  // The braces fill the members by position, so their order here must follow that of ReadLimits.
  // The flag that switches orientation off is inverted on the next line.
  ReadLimits limits{options.downsample, options.layer, keep_others};
  limits.auto_orient = !options.no_auto_orient;
  limits.part = options.part;
  return limits;
}

// Writes the form that parse_region_text reads back, such as "10,20,640,480".
std::string region_text(const RenderOptions::Region& region) {
  return std::to_string(region.x) + "," + std::to_string(region.y) + "," + std::to_string(region.width) + "," +
         std::to_string(region.height);
}

bool parse_region_text(const std::string& text, RenderOptions::Region& region) {
  long long v[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three numbers end at a comma and the fourth at the end of the text. A fifth number
    // therefore leaves a comma inside the last part, where strtoll stops early and the text is
    // refused.
    const std::size_t end = i < 3 ? text.find(',', at) : text.size();
    if (end == std::string::npos) return false;
    const std::string part = text.substr(at, end - at);
    char* stop = nullptr;
    errno = 0;
    // For an empty part strtoll is skipped and `stop` stays null, so the next test must ask for
    // part.empty() before it reads *stop.
    v[i] = part.empty() ? 0 : std::strtoll(part.c_str(), &stop, 10);
    // X and Y may be negative, whereas the width and height (i of 2 and 3) must be at least 1. The
    // values are held in 64 bits but limited to the 32-bit range.
    if (part.empty() || *stop != '\0' || errno != 0 || v[i] < INT32_MIN || v[i] > INT32_MAX || (i >= 2 && v[i] < 1))
      return false;
    at = end + 1;
  }
  region = RenderOptions::Region{v[0], v[1], v[2], v[3]};
  return true;
}

// A control given a single keyframe counts as animated too, although its value never changes.
bool animated(const RenderOptions& options) {
  return std::any_of(options.controls.begin(), options.controls.end(),
                     [](const ControlValue& v) { return !v.keys.empty(); });
}

// Stores the rate as the fraction time_scale / time_step in lowest terms, so that rates such as
// 30000/1001 stay exact. `rate` is written once everything has passed.
bool parse_frame_rate(const std::string& text, FrameRate& rate) {
  long long scale = 0, step = 0;
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    if (!parse_whole(text.substr(0, slash), 1, 1000000, scale) || !parse_whole(text.substr(slash + 1), 1, 1000000, step))
      return false;
  } else {
    double fps = 0.0;
    if (!parse_number(text, fps) || fps <= 0.0 || fps > 1000.0) return false;
    // 23.976, 29.97, 59.94, ...: n x 1000 / 1001 frames a second.
    const double n = std::round(fps * 1.001);
    // 23.976 gives n = 24, and 24000/1001 is 23.97602, close enough, so the exact fraction is
    // taken; 23.98 lands there too. The second condition protects small whole rates: 5 lies within
    // 0.0051 of 5000/1001 but is exactly n, so it stays 5.
    if (std::fabs(fps - n * 1000.0 / 1001.0) < 0.0051 && std::fabs(fps - n) > 0.0051) {
      scale = static_cast<long long>(n) * 1000;
      step = 1001;
    } else {
      // Thousandths of a frame: 12.5 becomes 12500 / 1000, which the division below reduces to 25
      // / 2.
      scale = std::llround(fps * 1000.0);
      step = 1000;
      if (std::fabs(fps * 1000.0 - double(scale)) > 1e-6) return false;  // more than three decimals
    }
  }
  const long long divisor = std::gcd(scale, step);
  scale /= divisor;
  step /= divisor;
  // The fraction form bounds its two numbers but not their quotient, so 1000000/1 gets this far
  // and is refused here. Neither number can exceed 1000000 by now, so both fit an int.
  if (double(scale) / double(step) > 1000.0) return false;
  rate.time_scale = static_cast<int>(scale);
  rate.time_step = static_cast<int>(step);
  return true;
}

namespace {

// The argument being read and, for a flag that takes a value, that value:
// "--flag value" or "--flag=value".
struct ArgumentReader {
  explicit ArgumentReader(const std::vector<std::string>& all) : args(all) {}

  // A reference, so the vector must outlive the reader and stay unchanged while it is in use.
  const std::vector<std::string>& args;
  // Points at the flag until take_value moves it on to the value; the loop's own increment then
  // lands on the next unread word.
  std::size_t i = 0;
  std::string flag, value;
  bool inline_value = false;

  // Splits args[i] into its flag and, after '=', its value.
  void split() {
    const std::string& arg = args[i];
    flag = arg;
    value.clear();
    inline_value = false;
    // The cut is at the first '=', so --output=a=b has the value a=b. Words without two leading
    // dashes are left whole, which makes -o=x an unknown option.
    const std::size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      flag = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      // Recorded apart from the value because that may be empty: --layer= has been given an empty
      // value, and the next argument must not be taken in its place.
      inline_value = true;
    }
  }
  // The flag's value: after '=', else the next argument.
  bool take_value(std::string& error) {
    if (inline_value) return true;
    if (i + 1 >= args.size()) {
      error = flag + " needs a value";
      return false;
    }
    // The next word is taken whatever it looks like, which is what lets --angle -45 work. It also
    // means that a flag with its value left out takes the following flag as the value.
    value = args[++i];
    return true;
  }
};

// A flag of a whole number within a range, and what its message calls it.
struct WholeFlag {
  const char* flag;
  long long lo, hi;
  const char* what;  // "a valid thread count"
  // A function rather than a member pointer, because the PNG level lives in the nested
  // options.write, where a pointer to a member of RenderOptions cannot reach. The lambdas in the
  // table capture nothing and so convert to this type.
  int& (*field)(RenderOptions&);
};
const WholeFlag kWholeFlags[] = {
    {"--downsample", 1, 16, "a valid downsample factor", [](RenderOptions& o) -> int& { return o.downsample; }},
    {"--threads", 1, 1024, "a valid thread count", [](RenderOptions& o) -> int& { return o.threads; }},
    {"--frames-at-once", 1, 64, "a valid number of frames", [](RenderOptions& o) -> int& { return o.frames_at_once; }},
    {"--png-compression", 0, 9, "a compression level",
     [](RenderOptions& o) -> int& { return o.write.png_compression; }},
};

// The switches, flags without a value.
struct SwitchFlag {
  const char* flag;
  // A plain member pointer is enough here, since the switches are direct members of RenderOptions.
  // Adding a switch takes a bool there, a line in the table below and its text in render_help.
  bool RenderOptions::*field;
};
const SwitchFlag kSwitches[] = {
    {"--skip-existing", &RenderOptions::skip_existing}, {"--no-clobber", &RenderOptions::no_clobber},
    {"--dry-run", &RenderOptions::dry_run},             {"--quiet", &RenderOptions::quiet},
    {"--json", &RenderOptions::json},                   {"--no-extra-channels", &RenderOptions::no_extra_channels},
    {"--no-auto-orient", &RenderOptions::no_auto_orient},
};

// The flags whose value is a name or a word of their own; each checks the
// value, stores it and, when it is not one, says why in `error`.
using TextParser = bool (*)(const std::string& flag, const std::string& value, RenderOptions& options,
                            std::string& error);
struct TextFlag {
  const char* flag;
  TextParser parse;
};

bool parse_output(const std::string& flag, const std::string& value, RenderOptions& options, std::string& error) {
  if (value.empty()) {
    // -o and --output share this parser, so the message uses the flag as it was typed instead of a
    // fixed name.
    error = flag + " needs a file or folder name";
    return false;
  }
  options.output = value;
  return true;
}

bool parse_noise_layer(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  if (value.empty()) {
    error = "--noise-layer needs a file name";
    return false;
  }
  options.noise_layer = value;
  return true;
}

bool parse_depth(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  if (value != "8" && value != "16" && value != "32") {
    error = "--depth: '" + shown_name(value) + "' is not a depth (8, 16 or 32)";
    return false;
  }
  // atoi needs no error check, as the text can be just "8", "16" or "32" by now.
  options.depth = std::atoi(value.c_str());
  return true;
}

bool parse_format(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  std::string f = lower(value);
  // Folds both spellings into one, so options.format holds "png", "tif" or "exr" once this flag is
  // read, and other code need not know "tiff".
  if (f == "tiff") f = "tif";
  if (f != "png" && f != "tif" && f != "exr") {
    error = "--format: '" + shown_name(value) + "' is not an output format (png, tif or exr)";
    return false;
  }
  options.format = f;
  return true;
}

bool parse_exr_type(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  const std::string t = lower(value);
  if (t != "half" && t != "float") {
    error = "--exr-type: '" + shown_name(value) + "' is not an OpenEXR channel type (half or float)";
    return false;
  }
  options.write.exr_type = t == "half" ? ExrType::half : ExrType::full;
  return true;
}

bool parse_layer(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  // The name is given without the dot that joins it to a channel, so "diffuse." is refused while
  // "diffuse" and a nested name such as "a.b" pass.
  if (value.empty() || value.back() == '.') {
    error = "--layer needs the name of an OpenEXR layer, such as diffuse (for diffuse.R, diffuse.G, ...)";
    return false;
  }
  options.layer = value;
  return true;
}

bool parse_part(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  if (value.empty()) {
    error = "--part needs the number (from 0) or the name of an OpenEXR part or TIFF page";
    return false;
  }
  // Kept as text because it may be a number or a name; nothing here checks that such a part
  // exists.
  options.part = value;
  return true;
}

bool parse_frames(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  return parse_frame_list(value, options.frames, error);
}

bool parse_fps(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  if (!parse_frame_rate(value, options.rate)) {
    error = "--fps: '" + shown_name(value) +
            "' is not a frame rate (above 0, at most 1000: 24, 23.976, 30000/1001, ...)";
    return false;
  }
  return true;
}

bool parse_region(const std::string&, const std::string& value, RenderOptions& options, std::string& error) {
  // Parsed into a local first, so that a malformed text does not disturb a region set by an
  // earlier flag.
  RenderOptions::Region region;
  if (!parse_region_text(value, region)) {
    error = "--region: '" + shown_name(value) + "' is not a region X,Y,W,H (whole numbers, W and H at least 1)";
    return false;
  }
  options.region = region;
  return true;
}

// --ocio and the colour spaces: names, checked against the configuration
// once every flag is read (tool/frame_colour.h).
template <std::string RenderOptions::*field>
bool parse_colour_name(const std::string& flag, const std::string& value, RenderOptions& options,
                       std::string& error) {
  if (value.empty()) {
    // The template argument is the member to fill, so one body serves four flags, and comparing it
    // with the ocio member picks the wording. The name is stored exactly as typed.
    error = flag + (field == &RenderOptions::ocio ? " needs the file of an OpenColorIO configuration"
                                                  : " needs the name of a colour space");
    return false;
  }
  options.*field = value;
  return true;
}

const TextFlag kTextFlags[] = {
    {"-o", parse_output},         {"--output", parse_output},       {"--noise-layer", parse_noise_layer},
    {"--depth", parse_depth},     {"--format", parse_format},       {"--exr-type", parse_exr_type},
    {"--layer", parse_layer},     {"--frames", parse_frames},       {"--fps", parse_fps},
    {"--ocio", parse_colour_name<&RenderOptions::ocio>},
    {"--working-space", parse_colour_name<&RenderOptions::working_space>},
    {"--input-space", parse_colour_name<&RenderOptions::input_space>},
    {"--output-space", parse_colour_name<&RenderOptions::output_space>},
    {"--region", parse_region},   {"--part", parse_part},
};

// A flag without a value of its own or that stands alone ("-q"); false when
// `arg` is none.
bool parse_plain_flag(const std::string& arg, RenderOptions& options) {
  // The whole word is compared, so --help=x is not matched here; it falls through to parse_flag,
  // which reports it as unknown.
  if (arg == "-h" || arg == "--help") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "-q" || arg == "-v" || arg == "--verbose") {
    (arg == "-q" ? options.quiet : options.verbose) = true;
  } else {
    return false;
  }
  return true;
}

// A control's flag: a value, or keyframes FRAME:VALUE,...
bool parse_control_flag(const ControlSpec& spec, ArgumentReader& reader, ControlValue& value, std::string& error) {
  if (!reader.take_value(error)) return false;
  // The same control may have been given keyframes earlier, for instance by a settings file.
  // Without clearing them, a later plain value would leave the control animated and would not win.
  value.keys.clear();
  // A colon anywhere in the value selects the keyframe form, so even a single key such as 1:20 is
  // read by set_keys.
  if (reader.value.find(':') != std::string::npos) return set_keys(spec, reader.value, value, error);
  if (!set_control(spec, reader.value, value)) {
    error = spec.flag + ": '" + shown_name(reader.value) + "' is not a valid " + spec.name + " (" + range_text(spec) +
            ")";
    return false;
  }
  return true;
}

// The flag at reader.i and its value, if any.
bool parse_flag(ArgumentReader& reader, const std::vector<ControlSpec>& specs, RenderOptions& options,
                std::string& error) {
  // Fills reader.flag and reader.value for everything below and must come first. The tables are
  // then tried in turn: controls, whole numbers, text values, switches. The first match decides
  // the result, and the value is taken after the match, so an unknown flag does not swallow the
  // next word.
  reader.split();
  const std::string& flag = reader.flag;
  // One index serves both lists: options.controls was filled from `specs` in the same order, so
  // entry `index` is the value of that very control.
  for (std::size_t index = 0; index < specs.size(); ++index)
    if (flag == specs[index].flag) return parse_control_flag(specs[index], reader, options.controls[index], error);
  for (const WholeFlag& f : kWholeFlags) {
    if (flag != f.flag) continue;
    long long whole = 0;
    if (!reader.take_value(error)) return false;
    if (!parse_whole(reader.value, f.lo, f.hi, whole)) {
      error = flag + ": '" + shown_name(reader.value) + "' is not " + f.what + " (" + std::to_string(f.lo) + " to " +
              std::to_string(f.hi) + ")";
      return false;
    }
    f.field(options) = static_cast<int>(whole);
    return true;
  }
  for (const TextFlag& f : kTextFlags)
    if (flag == f.flag) return reader.take_value(error) && f.parse(flag, reader.value, options, error);
  for (const SwitchFlag& f : kSwitches) {
    if (flag != f.flag) continue;
    // Without this test --quiet=0 would switch quiet on and drop the value without a word.
    if (reader.inline_value) {
      error = flag + " takes no value";
      return false;
    }
    options.*f.field = true;
    return true;
  }
  // reader.i still stands on the flag, since no value was taken, so the message shows the argument
  // in full, with any text after '='.
  error = "unknown option '" + shown_name(reader.args[reader.i]) + "' (see dirblur render --help)";
  return false;
}

// What a run needs once every argument is read.
bool check_complete(const RenderOptions& options, std::string& error) {
  // Asking for help or the version needs neither an input nor an output, so this comes before the
  // tests for them.
  if (options.help || options.version) return true;
  if (options.dry_run && options.json) {
    error = "--dry-run and --json cannot be combined: --dry-run lists its frames on stdout";
    return false;
  }
  if (options.inputs.empty()) {
    error = "no input file given (see dirblur render --help)";
    return false;
  }
  if (options.output.empty()) {
    error = "no output given: -o OUTPUT (see dirblur render --help)";
    return false;
  }
  return true;
}

}  // namespace

bool parse_render_options(const std::vector<std::string>& given, const std::vector<ControlSpec>& specs,
                          RenderOptions& options, std::string& error) {
  // Starts from fresh defaults, so nothing of an earlier parse survives. After a false result the
  // options may be partly filled and should not be used.
  options = RenderOptions{};
  std::vector<std::string> args, origins;
  if (!expand_settings(given, args, origins, error)) return false;
  // Must follow the order of `specs` and be finished before the loop, because parse_flag addresses
  // the controls by position. It also gives control() a value to find for each spec.
  for (const ControlSpec& spec : specs) options.controls.push_back(default_value(spec));
  bool options_end = false;
  for (ArgumentReader reader(args); reader.i < args.size(); ++reader.i) {
    const std::string& arg = args[reader.i];
    // Bound before parsing moves reader.i, so a complaint about a value still names the line on
    // which its flag stands, even when the value is on a later one.
    const std::string& origin = origins[reader.i];
    // A lone "-" and an empty word are too short to be flags and count as inputs, as does
    // everything after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (!parse_plain_flag(arg, options) && !parse_flag(reader, specs, options, error)) {
      // A settings file's word is named by its file and line.
      if (!origin.empty()) error = origin + ": " + error;
      return false;
    }
  }
  // Errors found here carry no file and line, since they concern the options as a whole and not
  // one word.
  return check_complete(options, error);
}

namespace {

// A control's two lines of the help: the flag, what it does, its range and
// default.
std::string control_help(const ControlSpec& spec) {
  std::ostringstream s;
  const char* placeholder = spec.kind == ControlKind::angle     ? "DEG"
                            : spec.kind == ControlKind::percent ? "PCT"
                            : spec.kind == ControlKind::integer ? "N"
                            : spec.kind == ControlKind::choice  ? "TYPE"
                                                                : "X";
  const std::string head = "  " + spec.flag + " " + placeholder;
  // Pads to column 28: "  --angle DEG" has 13 characters and gets 15 spaces. A head of 28 or more
  // gets one space; the comparison also keeps the unsigned subtraction from wrapping around.
  s << head << std::string(head.size() < 28 ? 28 - head.size() : 1, ' ') << spec.help << "\n";
  s << std::string(28, ' ') << "(" << range_text(spec) << "; default ";
  if (spec.kind == ControlKind::choice) {
    // A choice is stored as a position, which would mean little to a reader, so its name is
    // printed instead.
    s << choice_name(spec, static_cast<long>(spec.default_value));
  } else {
    s << number_text(spec.default_value);
  }
  s << ")\n";
  return s.str();
}

}  // namespace

// Longer than a function should be: the help is one text, kept whole in the
// order it is printed, so that it reads as the user reads it.
std::string render_help(const std::vector<ControlSpec>& specs) {
  // The ranges of --downsample, --png-compression and --frames-at-once are spelled out in this
  // text as well as in kWholeFlags, so a changed limit has to be edited in both places. The ranges
  // and defaults of the controls come from the specs.
  std::ostringstream s;
  s << "Usage: dirblur render INPUT... -o OUTPUT [options]\n"
       "\n"
       "Renders the directional blur on image files. INPUT is an image file, a folder\n"
       "of frames (its image files in name order) or a numbered sequence: shot.####.exr\n"
       "(one # per digit; a lone # means four), shot.%04d.exr or shot.@@@@.exr. OUTPUT\n"
       "is a file (its extension chooses PNG, TIFF or OpenEXR), a folder (every frame\n"
       "is written into it under its own name) or, for a sequence, a numbered pattern\n"
       "such as out/shot.####.png.\n"
       "\n"
       "Controls (valid range; default):\n";
  for (const ControlSpec& spec : specs) s << control_help(spec);
  s << "  --noise-layer FILE        image whose brightness varies the smear with --noise-type layer;\n"
       "                            it must have the size of the input (after --downsample); a\n"
       "                            numbered pattern gives each frame the layer of its number\n"
       "\n"
       "Angles and percentages are kept in 16.16 fixed point as the host keeps them, and\n"
       "the effect uses their whole part, rounded down: --angle 45.7 acts as 45, -45.5 as -46.\n"
       "\n"
       "Animation: every control but --noise-layer takes keyframes FRAME:VALUE,...\n"
       "(--angle 1001:0,1240:90). Between two keys the value runs in a straight line\n"
       "(integers rounded to nearest); before the first key and after the last it holds;\n"
       "--noise-type holds each key's choice until the next key.\n"
       "\n"
       "Colour (OpenColorIO), as a colour-managed project of the compositing host:\n"
       "  --working-space NAME      the space the effect renders in (the project's working\n"
       "                            space, e.g. ACEScg); each frame is converted into it\n"
       "                            and out of it again. Without it nothing is converted\n"
       "  --input-space NAME        the space of the inputs (default: the one a file\n"
       "                            declares, else sRGB - Texture for 8- and 16-bit files\n"
       "                            and the working space for float files)\n"
       "  --output-space NAME       the space of the outputs (default: the input's)\n"
       "  --ocio CONFIG             the OpenColorIO configuration (default: $OCIO, else\n"
       "                            dirblur's own: sRGB - Texture, Linear Rec.709 (sRGB),\n"
       "                            ACEScg, ACES2065-1, Raw)\n"
       "With a linear working space, 8- and 16-bit files render in 32-bit float (as\n"
       "the host does) and are written at their own depth (OpenEXR in float); --depth\n"
       "chooses otherwise.\n"
       "\n"
       "Frames:\n"
       "  --frames LIST             the frames of a sequence to render: 1001-1240, every\n"
       "                            second 1001-1240x2, a list 1,5,10-20, or -2-0 (a frame -1\n"
       "                            of shot.####.exr is shot.-001.exr) (default: the\n"
       "                            frames found on disk); a listed frame without its input\n"
       "                            fails, named, and the others still render\n"
       "  --fps RATE                frames a second, for the effect's time (default 24;\n"
       "                            23.976, 29.97 and 59.94 are the 1000/1001 rates)\n"
       "  --settings FILE           read flags from FILE (blank-separated, # comments, \"...\"\n"
       "                            for values with blanks), as if written in its place; later\n"
       "                            flags win\n"
       "\n"
       "Rendering:\n"
       "  -o, --output PATH         output file, folder or numbered pattern\n"
       "  --depth 8|16|32           bits per channel of the render (default: that of each input;\n"
       "                            half and float files render in 32-bit float)\n"
       "  --downsample N            render at 1/N resolution as a compositing host does (1 to 16; default 1)\n"
       "  --region X,Y,W,H          render only the W x H rectangle of the frame at (X, Y) (full-resolution\n"
       "                            pixels; an OpenEXR's display-window coordinates), as a compositing host\n"
       "                            asks for part of a layer: the pixels are those of the whole frame's\n"
       "                            render; a rectangle partly outside the frame is cut to it\n"
       "  --format png|tif|exr      file type of the outputs (default: the input's); a named\n"
       "                            output file or pattern must have this extension\n"
       "  --png-compression N       zlib level of PNG outputs (0 to 9; default "
    << kDefaultPngCompression << ": as small as 6 in a\n"
       "                            fraction of the time)\n"
       "  --exr-type half|float     rendered channels of OpenEXR outputs (default: half when\n"
       "                            every channel rendered from an OpenEXR input was half, else\n"
       "                            float); channels passed through keep their own types\n"
       "  --layer NAME              the OpenEXR layer of colour to render: NAME.R, NAME.G,\n"
       "                            NAME.B and NAME.A (or NAME.Y alone, written back as grey);\n"
       "                            default R, G, B and A (or Y). Channels are read by name; a\n"
       "                            file without them is refused\n"
       "  --part N|NAME             the part of an OpenEXR file of several parts (its number\n"
       "                            from 0, or its name), or the page of a TIFF file, to render;\n"
       "                            default the first, with a warning when there are others\n"
       "  --no-auto-orient          read inputs as stored, not turned as their EXIF\n"
       "                            orientation says, and carry the orientation into PNG and\n"
       "                            TIFF outputs (a Noise Layer is always read upright)\n"
       "  --no-extra-channels       an OpenEXR output holds the rendered layer alone; by\n"
       "                            default the input's other channels (Z, layers, AOVs) are\n"
       "                            written unchanged beside it, and a PNG or TIFF output,\n"
       "                            which cannot hold them, names them in a warning\n"
       "  --threads N               threads of the run (default: the CPUs this process may\n"
       "                            use: its affinity mask, or SLURM_CPUS_PER_TASK when lower);\n"
       "                            above 1, a frame is encoded while the next ones render;\n"
       "                            the frames rendered at once share them\n"
       "  --frames-at-once N        frames rendered at the same time (1 to 64, at most the\n"
       "                            threads; default: one for every two threads, fewer\n"
       "                            when their buffers would exceed half the memory);\n"
       "                            each holds its own buffers; files are written in order\n"
       "  --skip-existing           render only the frames whose output is not written yet: an\n"
       "                            output counts when it is a complete image of its type and\n"
       "                            of the frame's size (checked without decoding it), decided\n"
       "                            for each frame just before it would render; anything else\n"
       "                            there is named and rendered again\n"
       "  --no-clobber              refuse to run when an output exists already\n"
       "  --dry-run                 write nothing; list the frames that would be rendered on\n"
       "                            stdout, one line each: FRAME<TAB>INPUT<TAB>OUTPUT (names\n"
       "                            escaped as in messages: \\\\, \\t, \\n, \\e, \\xHH)\n"
       "  -q, --quiet               no progress and no line per frame; only problems\n"
       "  -v, --verbose             each frame's control values on stderr, as flags\n"
       "  --json                    print a summary on stdout at the end: frames done, skipped\n"
       "                            and failed (with the reasons), and the time of each;\n"
       "                            \"schema\": 1; valid UTF-8, other bytes of names as \\udcXX\n"
       "  -h, --help                this text\n"
       "  --version                 the version of dirblur\n"
       "\n"
       "On a terminal a progress bar runs on stderr; otherwise each finished frame of a\n"
       "sequence or of several inputs is one line on stderr (frame, output, seconds).\n"
       "\n"
       "Exit codes:\n"
       "  0  every frame is present: rendered, or skipped with --skip-existing\n"
       "  1  a frame failed to render or to be written (a retry may help)\n"
       "  2  bad usage: a flag, a value, an output that cannot be (never retry)\n"
       "  3  an input (a frame or the Noise Layer) is missing or cannot be read\n"
       "  130, 143  stopped by SIGINT (Ctrl-C) or SIGTERM\n"
       "With several frames a failing frame is reported and the rest still render; the\n"
       "exit code is the highest of the frames'.\n"
       "\n"
       "SIGINT and SIGTERM stop the run between frames: the frames being rendered run\n"
       "to their end but are not written, the finished outputs stay, no temporary file is\n"
       "left, and one line names the frames done (\"interrupted by SIGINT: 3 of 10\n"
       "frames done (1001-1003)\"; with --json the summary too). A second signal ends\n"
       "the process at once.\n";
  return s.str();
}

std::string choice_name(const ControlSpec& spec, long position) {
  std::istringstream list(spec.choices);
  std::string item;
  // The reverse of choice_position, counting from 1 as well: position 2 of "a|b|c" is b. Position
  // 0 or one past the end falls out of the loop and gives an empty string.
  for (long pos = 1; std::getline(list, item, '|'); ++pos)
    if (pos == position) return item;
  return std::string();
}

}  // namespace tool
