#pragma once
// Puts back into an offer the video formats that WebRTC left out.
//
// This WebRTC build tells two formats of one codec name apart only for
// H.264, VP9 and AV1: while it composes an offer it keeps the first H.265
// format of the encoder factory and drops every later one as a duplicate,
// so HEVC Main (profile-id 1) vanishes behind the 4:4:4 format
// (profile-id 4), and codec preferences cannot bring it back (they are
// matched against that same merged list). A viewer that matches H.265
// profiles strictly and cannot decode 4:4:4 would then never get HEVC.
//
// Pure work on a description object; any thread.

#include <vector>

#include "api/rtp_parameters.h"
#include "pc/session_description.h"

namespace zv {

// For every video section of `oferta`, adds each media format of
// `formatos` (the sender's video capabilities, in the factory's order of
// preference) that the section lacks while it holds another format of the
// same codec name: with the same feedback, a retransmission format when
// that sibling has one, and payload types unused anywhere in the offer (the
// library's preferred ones when free), the same in every section. Each goes
// right after the format that precedes it in `formatos`, so the section
// follows the factory's order. Formats of a name the section does not hold
// at all stay out: the library left them out on purpose.
void completarFormatosDeVideo(cricket::SessionDescription& oferta,
                              const std::vector<webrtc::RtpCodecCapability>& formatos);

}  // namespace zv
