#pragma once
// The process's memory allocator. A Mac's malloc serves every thread from
// per-CPU magazines of one zone; glibc's gives a thread that meets a busy
// arena an arena of its own, up to eight per core, and an arena keeps much
// of what its threads freed. A host whose every session starts and ends
// dozens of threads (encoders, decoders, capture, WebRTC's queues) grows by
// those leftovers, session after session, unless the arenas are few.

namespace zv::plataforma {

// At most `arenas` allocation arenas for the whole process (mallopt's
// M_ARENA_MAX). Call first thing in main, before any thread starts; false
// when the allocator refused it.
bool limitarArenasDeMemoria(int arenas);

}  // namespace zv::plataforma
