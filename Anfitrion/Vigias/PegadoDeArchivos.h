#pragma once
// Pasting the files a viewer sent: they go on the general pasteboard, the
// clipboard watcher is told that this change is the host's own (so the
// files are not offered back), and Command+V is typed with the injector's
// event source so that the front application pastes them. Before the first
// capture there is no injector: the files then only wait on the pasteboard.
//
// The file transfer reports received files from its own task; the session
// hands them to pegarArchivosEnPrincipal(), which moves to the main thread
// where writing the pasteboard and telling the watcher happen in one step
// that no check of the pasteboard can come between.

#include <asio/post.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Vigias/Vigias.h"
#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv {

// Main thread. `vigias` and `inyector` read the session's fields when
// called (each a single read under the session's lock); either may give
// null.
void pegarArchivos(const std::vector<std::filesystem::path>& urls,
                   const std::function<std::shared_ptr<Vigias>()>& vigias,
                   const std::function<std::shared_ptr<InyectorDeEntrada>()>& inyector);

// Any thread: runs pegarArchivos on the main thread while `sesion` still
// exists and `abierta(S&)` says it is open there, reading its fields there
// with `vigias(S&)` and `inyector(S&)`. A session closed meanwhile pastes
// nothing: its viewer is gone.
template <class Sesion, class Abierta, class LeerVigias, class LeerInyector>
void pegarArchivosEnPrincipal(std::weak_ptr<Sesion> sesion, std::vector<std::filesystem::path> urls,
                              Abierta abierta, LeerVigias vigias, LeerInyector inyector) {
  asio::post(plataforma::hiloPrincipal(),
             [sesion = std::move(sesion), urls = std::move(urls), abierta = std::move(abierta),
              vigias = std::move(vigias), inyector = std::move(inyector)] {
               auto s = sesion.lock();
               if (!s || !abierta(*s)) return;
               pegarArchivos(urls, [&] { return vigias(*s); }, [&] { return inyector(*s); });
             });
}

}  // namespace zv
