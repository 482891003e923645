#pragma once
// The three kinds of compressed video the system encodes and decodes.

#include <array>
#include <string_view>

namespace zv {

enum class CodecDeVideo {
  hevcCompleto,  // HEVC 4:4:4, 8 or 10 bits; "H265" with "profile-id" "4"
  hevc,          // HEVC Main; "H265" with "profile-id" "1"
  h264,          // H.264; "H264"
};

inline constexpr std::array<CodecDeVideo, 3> todosLosCodecs = {CodecDeVideo::hevcCompleto, CodecDeVideo::hevc,
                                                               CodecDeVideo::h264};

// The case name, as log lines write it.
std::string_view texto(CodecDeVideo codec);

}  // namespace zv
