#pragma once
// The process's memory allocator. A Mac's malloc serves every thread from
// per-CPU magazines of one zone and hands large blocks to the virtual-memory
// system on their own; glibc's gives a thread that meets a busy arena an
// arena of its own, up to eight per core, and an arena keeps much of what
// its threads freed. A host whose every session starts and ends dozens of
// threads (encoders, decoders, capture, WebRTC's queues) and allocates
// frame-sized buffers for each grows by those leftovers, session after
// session, unless the arenas are few and the large blocks stay out of them.

#include <cstddef>
#include <cstdint>

namespace zv::plataforma {

// At most `arenas` allocation arenas for the whole process (mallopt's
// M_ARENA_MAX). Call first thing in main, before any thread starts; false
// when the allocator refused it.
bool limitarArenasDeMemoria(int arenas);

// Every block of at least `bytes` gets a mapping of its own, which goes
// back to the system as soon as the block is freed (mallopt's
// M_MMAP_THRESHOLD, at most 32 MiB). Left to itself, glibc raises that
// bound to the size of each mapped block that is freed, so after the first
// session the next sessions' pixel buffers and codec pictures come from the
// arenas, where, freed when their session ends, they stay resident in
// pieces that later buffers seldom fit. Call first thing in main; false
// when the allocator refused it.
bool fijarUmbralDeMapeo(std::size_t bytes);

// Hands the free pages of every arena back to the system (glibc's
// malloc_trim), as a Mac's malloc gives back what its zones no longer use.
// Without it, what thousands of small blocks held stays resident after
// they are freed. It walks the whole heap: call it once something large
// has ended, off the threads that answer peers. Any thread.
void devolverMemoriaLibre();
// How many times it has run in this process.
std::uint64_t devolucionesDeMemoria();

}  // namespace zv::plataforma
