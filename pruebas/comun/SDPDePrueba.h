#pragma once
// Reading and trimming SDP texts in tests: the formats of each video
// section, and an offer as a viewer that accepts fewer formats sees it.

#include <cctype>
#include <functional>
#include <map>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pruebas {

inline std::vector<std::string> lineasDeSDP(const std::string& sdp) {
  std::vector<std::string> lineas;
  for (std::size_t desde = 0; desde < sdp.size();) {
    auto fin = sdp.find("\r\n", desde);
    if (fin == std::string::npos) fin = sdp.size();
    lineas.push_back(sdp.substr(desde, fin - desde));
    desde = fin + 2;
  }
  return lineas;
}

// One payload format of a video section: "96", "H265", "level-id=156;...".
struct FormatoDeSDP {
  std::string tipo;
  std::string nombre;
  std::string parametros;
};

// The formats of each video section, in the order of its m= line.
inline std::vector<std::vector<FormatoDeSDP>> formatosDeVideo(const std::string& sdp) {
  std::vector<std::vector<FormatoDeSDP>> secciones;
  std::map<std::string, FormatoDeSDP> porTipo;
  std::vector<std::string> orden;
  auto cerrar = [&] {
    if (orden.empty()) return;
    secciones.emplace_back();
    for (const auto& t : orden) secciones.back().push_back(porTipo[t]);
    orden.clear();
    porTipo.clear();
  };
  bool enVideo = false;
  for (const auto& l : lineasDeSDP(sdp)) {
    if (l.starts_with("m=")) {
      cerrar();
      enVideo = l.starts_with("m=video ");
      if (!enVideo) continue;
      std::size_t pieza = 0;
      for (std::size_t desde = 0; desde <= l.size();) {
        auto fin = l.find(' ', desde);
        if (fin == std::string::npos) fin = l.size();
        if (pieza++ >= 3) {
          orden.push_back(l.substr(desde, fin - desde));
          porTipo[orden.back()].tipo = orden.back();
        }
        desde = fin + 1;
      }
    } else if (enVideo && l.starts_with("a=rtpmap:")) {
      const auto blanco = l.find(' ');
      porTipo[l.substr(9, blanco - 9)].nombre = l.substr(blanco + 1, l.find('/') - blanco - 1);
    } else if (enVideo && l.starts_with("a=fmtp:")) {
      const auto blanco = l.find(' ');
      porTipo[l.substr(7, blanco - 7)].parametros = l.substr(blanco + 1);
    }
  }
  cerrar();
  return secciones;
}

// The SDP without the video payload types for which `fuera` holds, nor
// their retransmission types.
inline std::string sinFormatosDeVideo(const std::string& sdp, const std::function<bool(const FormatoDeSDP&)>& fuera) {
  const auto lineas = lineasDeSDP(sdp);
  std::set<std::string> quitados;
  for (const auto& seccion : formatosDeVideo(sdp))
    for (const auto& f : seccion)
      if (fuera(f)) quitados.insert(f.tipo);
  if (quitados.empty()) return sdp;
  for (const auto& l : lineas) {
    const auto apt = l.find(" apt=");
    if (l.starts_with("a=fmtp:") && apt != std::string::npos && quitados.contains(l.substr(apt + 5)))
      quitados.insert(l.substr(7, l.find(' ') - 7));
  }
  std::string salida;
  for (auto l : lineas) {
    bool quitar = false;
    for (const char* prefijo : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
      if (l.starts_with(prefijo)) {
        const std::size_t largo = std::string_view(prefijo).size();
        quitar = quitar || quitados.contains(l.substr(largo, l.find(' ') - largo));
      }
    }
    if (quitar) continue;
    if (l.starts_with("m=video ")) {
      std::string m;
      std::size_t pieza = 0;
      for (std::size_t desde = 0; desde <= l.size();) {
        auto fin = l.find(' ', desde);
        if (fin == std::string::npos) fin = l.size();
        const std::string p = l.substr(desde, fin - desde);
        if (pieza++ < 3 || !quitados.contains(p)) m += (m.empty() ? "" : " ") + p;
        desde = fin + 1;
      }
      l = m;
    }
    if (!salida.empty() || !l.empty()) salida += l + "\r\n";
  }
  return salida.substr(0, salida.size() - (sdp.ends_with("\r\n") ? 0 : 2));
}

// The SDP without the video payload types of those codec names, nor their
// retransmission types.
inline std::string sinCodecsDeVideo(const std::string& sdp, const std::vector<std::string>& nombres) {
  auto minusculas = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return sinFormatosDeVideo(sdp, [&](const FormatoDeSDP& f) {
    return std::ranges::any_of(nombres, [&](const std::string& n) { return minusculas(n) == minusculas(f.nombre); });
  });
}

// What a viewer that matches H.265 profiles strictly keeps of an offer when
// it decodes only `perfil` ("1" Main, "4" the 4:4:4 range extensions).
inline std::string soloElPerfilH265(const std::string& sdp, const std::string& perfil) {
  return sinFormatosDeVideo(sdp, [&](const FormatoDeSDP& f) {
    return f.nombre == "H265" && (";" + f.parametros + ";").find(";profile-id=" + perfil + ";") == std::string::npos;
  });
}

}  // namespace zv::pruebas
