/*
 * Turns a codec into its enumerator name; a value outside the enumeration reads as h264.
 */
#include "Nucleo/Medios/CodecDeVideo.h"

namespace zv {

std::string_view texto(CodecDeVideo codec) {
  switch (codec) {
    case CodecDeVideo::hevcCompleto:
      return "hevcCompleto";
    case CodecDeVideo::hevc:
      return "hevc";
    case CodecDeVideo::h264:
      return "h264";
  }
  return "h264";
}

}  // namespace zv
