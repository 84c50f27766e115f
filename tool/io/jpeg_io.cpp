// JPEG through libjpeg(-turbo). Errors leave by a long jump, as in the PNG
// reader: every call that may jump runs inside jpeg_run, in code that holds
// no object with a destructor. Warnings ("Corrupt JPEG data", a premature
// end of the file) are errors here.
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "tool/io/exif.h"
#include "tool/io/formats.h"

namespace tool::io {
namespace {

struct JpegState {
  jpeg_decompress_struct cinfo {};
  jpeg_error_mgr errors {};
  std::jmp_buf jump {};
  char message[JMSG_LENGTH_MAX] = "";
  int code = 0;
  bool created = false;
  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void on_error(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegState*>(cinfo->client_data);
  state->code = cinfo->err->msg_code;
  cinfo->err->format_message(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// Level -1 is a warning: damage that the decoder would paper over.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_error(cinfo);
}

template <class Step>
bool jpeg_run(JpegState& state, Step step) {
  if (setjmp(state.jump)) return false;
  step();
  return true;
}

// A row of CMYK pixels as RGB. CMYK is stored inverted (as Adobe writes
// it): red is C x K, and so on.
void cmyk_to_rgb(const unsigned char* cmyk, int width, unsigned char* rgb) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = &cmyk[static_cast<std::size_t>(x) * 4];
    const float k = unit(p[3]);
    for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = from_unit<std::uint8_t>(unit(p[c]) * k);
  }
}

}  // namespace

Decoded read_jpeg(const Source& src, const ReadLimits& limits, Want want, RowSink* sink) {
  JpegState s;
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = on_error;
  s.errors.emit_message = on_message;
  s.cinfo.client_data = &s;
  auto damaged = [&] {
    if (s.code == JERR_NO_BACKING_STORE || s.code == JERR_OUT_OF_MEMORY)
      return src.fail("its header claims " + std::to_string(s.cinfo.image_width) + " x " +
                      std::to_string(s.cinfo.image_height) + " pixels, more than its " + std::to_string(src.size()) +
                      " bytes can hold; the file is damaged or crafted");
    return src.fail(std::string("damaged JPEG file: ") + s.message);
  };
  if (!jpeg_run(s, [&] {
        jpeg_create_decompress(&s.cinfo);
        s.created = true;
        // Whole-image buffers (progressive files) within what the file can decode to.
        s.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(
            product(src.size(), 1024) + (64u << 20), static_cast<std::uint64_t>(LONG_MAX)));
        jpeg_stdio_src(&s.cinfo, src.file());
        jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xffff);  // where an ICC profile is kept
        jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xffff);  // EXIF
        jpeg_read_header(&s.cinfo, TRUE);
      }))
    throw damaged();
  check_claim(src, s.cinfo.image_width, s.cinfo.image_height, limits);
  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  const bool grey = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  Decoded d;
  d.info.width = static_cast<int>(s.cinfo.image_width);
  d.info.height = static_cast<int>(s.cinfo.image_height);
  d.info.channels = grey ? 1 : 3;
  d.info.depth = 8;
  d.sample = Sample::u8;
  d.map = map_channels(d.info.channels, -1);
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  if (jpeg_run(s, [&] { jpeg_read_icc_profile(&s.cinfo, &profile, &profile_size); }) && profile != nullptr) {
    d.meta.icc_profile.assign(profile, profile + profile_size);
    std::free(profile);
  }
  for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      const int o = exif_orientation(m->data + 6, m->data_length - 6);
      if (o != 0) d.meta.orientation = o;
      break;
    }
  if (want == Want::header) return d;

  if (!jpeg_run(s, [&] { jpeg_start_decompress(&s.cinfo); })) throw damaged();
  sink->start(d);
  std::vector<unsigned char> cmyk_row(cmyk ? static_cast<std::size_t>(d.info.width) * 4 : 0);
  unsigned char* row = sink->band(1);
  for (int y = 0; y < d.info.height; ++y) {
    JSAMPROW target = cmyk ? cmyk_row.data() : row;
    if (!jpeg_run(s, [&] {
          if (jpeg_read_scanlines(&s.cinfo, &target, 1) != 1) ERREXIT(&s.cinfo, JERR_INPUT_EOF);
        }))
      throw damaged();
    if (cmyk) cmyk_to_rgb(cmyk_row.data(), d.info.width, row);
    sink->put(static_cast<std::size_t>(y), 1);
  }
  if (!jpeg_run(s, [&] { jpeg_finish_decompress(&s.cinfo); })) throw damaged();
  return d;
}

}  // namespace tool::io
