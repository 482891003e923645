// A session's offer, as the user's sound settings shape it.

#include <gtest/gtest.h>

#include <regex>

#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Nucleo/Medios/SonidoDeLaMac.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;

// Prepares a host session's WebRTC offer without connecting a viewer and checks what it would
// announce. One test writes sound preferences, creates a session, cuts the SDP it returns into
// media sections and compares them, in order, with the expected list. The other asks for the offer
// and then reads the video senders straight from the peer connection. Preferences live in a store
// shared by the tests, so they are set before the session is created and removed when the fixture
// ends.
struct Seccion {
  std::string medio;      // "video", "audio", "application"
  std::string direccion;  // "sendonly", "recvonly", ...
  std::string msid;       // "stream track", or empty
};

std::vector<Seccion> secciones(const std::string& sdp) {
  std::vector<Seccion> lista;
  std::istringstream lineas(sdp);
  for (std::string l; std::getline(lineas, l);) {
    // SDP lines end in CRLF and getline leaves the '\r', which would break the exact comparison
    // with the directions and end up in the msid.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // For "m=video 9 ..." the space is at 7, so substr(2, 5) gives "video".
    if (l.starts_with("m=")) lista.push_back({l.substr(2, l.find(' ') - 2), "", ""});
    // Lines before the first "m=" belong to the whole session; skipping them also keeps back() off
    // an empty list.
    if (lista.empty()) continue;
    for (const char* d : {"a=sendonly", "a=recvonly", "a=sendrecv", "a=inactive"})
      if (l == d) lista.back().direccion = l.substr(2);
    if (l.starts_with("a=msid:")) lista.back().msid = l.substr(7);
  }
  return lista;
}

std::string ofertaDe(const std::shared_ptr<SesionDelAnfitrion>& sesion) {
  return pl::ejecutarYEsperar([sesion]() -> pl::Asincrono<std::string> { co_return co_await sesion->prepararOferta(); });
}

class Oferta : public ::testing::Test {
 protected:
  Oferta() { pruebas::redDelVisor(); }
  ~Oferta() override {
    for (const char* k : {"sonidoQueSeManda", "recibeMicrofono", "dispositivoDelMicrofono"})
      pl::PreferenciasDelUsuario::estandar().quitar(k);
  }
};

TEST_F(Oferta, LasSeccionesSiguenLosAjustesDeSonido) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> sonido;
    bool microfono;
    std::optional<std::string> dispositivo;
    bool conSonido;
    std::optional<std::string> reproduccion;
  };
  // The order matters: nothing is cleared between cases, and nullopt leaves the stored value
  // alone, so the case that relies on defaults must come first.
  const Caso casos[] = {
      {"predeterminado", std::nullopt, false, std::nullopt, true, std::nullopt},
      {"sin sonido, con micrófono", "ninguno", true, "", false, std::nullopt},
      {"micrófono a un dispositivo", "mac", true, "uid-altavoces", true, "uid-altavoces"},
  };
  auto& preferencias = pl::PreferenciasDelUsuario::estandar();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    if (caso.sonido) preferencias.fijar("sonidoQueSeManda", *caso.sonido);
    preferencias.fijar("recibeMicrofono", caso.microfono);
    if (caso.dispositivo) preferencias.fijar("dispositivoDelMicrofono", *caso.dispositivo);

    auto sesion = SesionDelAnfitrion::crear("iPad");
    const auto lista = secciones(ofertaDe(sesion));
    std::vector<std::string> esperadas = {"video sendonly escritorio pantalla", "video sendonly escritorio pantalla-2",
                                          "video sendonly escritorio pantalla-3",
                                          "video sendonly escritorio pantalla-4"};
    if (caso.conSonido) esperadas.push_back("audio sendonly escritorio sonido");
    if (caso.microfono) esperadas.push_back("audio recvonly ");
    // Neither direction nor msid is expected here, hence the two trailing spaces; the microphone's
    // section has a direction but no msid, hence its one.
    esperadas.push_back("application  ");
    std::vector<std::string> halladas;
    for (const auto& s : lista) halladas.push_back(s.medio + " " + s.direccion + " " + s.msid);
    EXPECT_EQ(halladas, esperadas);
    ASSERT_TRUE(sesion->control && sesion->canalDeArchivos);
    EXPECT_EQ(sesion->control->etiqueta(), "control");
    EXPECT_EQ(sesion->canalDeArchivos->etiqueta(), "archivos");

    const auto& sonido = ConexionWebRTC::sonidoDelAnfitrion();
    EXPECT_EQ(sonido->reproduccionPermitida.leer(), caso.microfono);
    EXPECT_EQ(sonido->dispositivoDeReproduccion.leer(), caso.reproduccion);
    EXPECT_EQ(sesion->pistaDeSonido != nullptr, caso.conSonido);
  }
}

TEST_F(Oferta, LaPantallaPrincipalSaleActivaYLasExtrasApagadas) {
  auto sesion = SesionDelAnfitrion::crear("iPad");
  ofertaDe(sesion);
  const auto& pc = sesion->conexion->conexion();
  std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>> emisores;
  for (const auto& t : pc->GetTransceivers())
    if (t->media_type() == cricket::MEDIA_TYPE_VIDEO) emisores.push_back(t->sender());
  // Stops here on any other count, since the indices into the senders and the extras below rely on
  // it.
  ASSERT_EQ(emisores.size(), 4u);
  EXPECT_EQ(emisores[0], sesion->emisor);
  for (std::size_t i = 0; i < emisores.size(); ++i) {
    SCOPED_TRACE(i);
    // Extras are shifted by one: sender 1 belongs to extras[0], sender 3 to extras[2].
    if (i > 0) {
      EXPECT_EQ(emisores[i], sesion->extras[i - 1]->emisor);
    }
    const auto p = emisores[i]->GetParameters();
    EXPECT_EQ(p.degradation_preference, webrtc::DegradationPreference::MAINTAIN_RESOLUTION);
    // With no encodings the loop below would pass without checking anything.
    ASSERT_FALSE(p.encodings.empty());
    for (const auto& c : p.encodings) {
      EXPECT_EQ(c.active, i == 0);
      EXPECT_EQ(c.max_bitrate_bps, 100'000'000);
      EXPECT_EQ(c.max_framerate, 60);
    }
  }
}

}  // namespace
}  // namespace zv
