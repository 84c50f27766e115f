#pragma once
// One zlib stream from pieces of data compressed independently, side by
// side: each piece is a raw deflate stream; every piece but the last is
// ended as zlib's sync flush ends its output (the last block not final,
// then an empty stored block that brings the stream to a whole byte), so
// the pieces joined one after another, between the zlib header and the
// Adler-32 of all the data, make one valid stream. A piece starts with no
// history, which costs a few bytes per piece.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace tool::io {

// A libdeflate compressor at one level (0 to 12), kept for many pieces.
class DeflateCompressor {
 public:
  explicit DeflateCompressor(int level);
  int level() const { return level_; }
  libdeflate_compressor* get() const { return c_.get(); }

 private:
  struct Free {
    void operator()(libdeflate_compressor* c) const;
  };
  int level_;
  std::unique_ptr<libdeflate_compressor, Free> c_;
};

// `data` as a raw deflate piece into `out` (replacing what it held); `last`
// ends the whole stream. `scratch` holds the compressor's output while the
// piece is made.
void deflate_piece(const DeflateCompressor& c, const unsigned char* data, std::size_t size, bool last,
                   std::vector<unsigned char>& scratch, std::vector<unsigned char>& out);

// The same with zlib's deflate at `level` (0 to 9) and its strategy for
// filtered data, added at the end of `out`.
void zlib_piece(int level, const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out);

// Makes the complete raw deflate stream in `stream` one that another piece
// can follow (its final block made not final, then the empty stored block).
// False if `stream` is not a complete deflate stream, left unchanged.
bool make_followable(std::vector<unsigned char>& stream);

// The two bytes of a zlib header for a stream compressed at libdeflate's
// `level`, as libdeflate writes them.
void zlib_header(int libdeflate_level, unsigned char out[2]);

}  // namespace tool::io
