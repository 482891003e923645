// The RFB client's decoders on a synthesized 1920×1080 desktop (flat
// background, windows with text, a photo, a dock), each side by side in
// the same run with the bare library doing the irreducible work: ZRLE
// against zlib inflating the same stream, a Tight JPEG rectangle against
// tjDecompress2 of the same JPEG, Raw against memcpy of the same bytes.
// Also the byte reader: one-byte reads out of one 1 MiB chunk; and the
// whole client against a live Xvnc streaming full-screen 1920×1080 changes
// (ZRLE, Tight JPEG): frames delivered per second, CPU per frame, and the
// time from a change on the server's screen to its frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "Humo.h"
#include "Nucleo/VNC/ConexionVNC.h"
#include "Nucleo/VNC/DecodificadorRFB.h"
#include "Nucleo/VNC/LectorRFB.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Imagenes/JPEG.h"
#include "pruebas/Nucleo/VNC/PantallaX.h"
#include "pruebas/Nucleo/VNC/ServidoresVNC.h"
#include "pruebas/comun/CarpetaTemporal.h"

namespace pl = zv::plataforma;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int ancho = 1920, alto = 1080;

// ---- the desktop -------------------------------------------------------------

std::uint32_t ruido(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// 4-byte pixels (blue, green, red, 0) of a desktop as a remote screen shows
// it: mostly flat areas and text, and one photo unless left out.
std::vector<std::uint32_t> escritorio(bool conFoto = true) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(ancho) * alto);
  auto poner = [&](int x, int y, std::uint32_t rgb) { p[static_cast<std::size_t>(y) * ancho + x] = rgb; };
  auto rectangulo = [&](int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) poner(x, y, rgb);
  };
  auto texto = [&](int x0, int y0, int x1, int y1, std::uint32_t fondo, const std::vector<std::uint32_t>& tintas) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int cx = (x - x0) / 8, cy = (y - y0) / 18, px = (x - x0) % 8, py = (y - y0) % 18;
        const auto semilla = ruido(static_cast<std::uint32_t>(cx * 131 + cy * 7919));
        const bool lineaCorta = cx > 20 + static_cast<int>(ruido(static_cast<std::uint32_t>(cy)) % 80);
        const bool trazo = !lineaCorta && px < 6 && py > 3 && py < 15 && (semilla % 9) != 0 &&
                           ((px == 0 && (semilla & 2)) || (py == 4 && (semilla & 4)) || (py == 9 && (semilla & 8)) ||
                            (px == 5 && (semilla & 16)) || (py == 14 && (semilla & 32)));
        poner(x, y, trazo ? tintas[(semilla >> 8) % tintas.size()] : fondo);
      }
  };
  rectangulo(0, 0, ancho, alto, 0x2E3440);  // desktop
  rectangulo(0, 0, ancho, 26, 0xECEFF4);    // menu bar
  texto(10, 4, 700, 24, 0xECEFF4, {0x2E3440});
  rectangulo(100, 80, 1100, 900, 0xFFFFFF);  // editor window
  rectangulo(100, 80, 1100, 108, 0xD8DEE9);
  texto(110, 120, 1090, 890, 0xFFFFFF, {0x24292E, 0xD73A49, 0x6F42C1, 0x005CC5, 0x22863A});
  rectangulo(1150, 150, 1850, 680, 0xE5E9F0);  // photo viewer
  for (int y = 180; conFoto && y < 670; ++y)
    for (int x = 1160; x < 1840; ++x) {
      const auto n = ruido(static_cast<std::uint32_t>(y * ancho + x)) & 15;
      const std::uint32_t r = std::min<std::uint32_t>(255, 60 + (x - 1160) / 4 + n);
      const std::uint32_t g = std::min<std::uint32_t>(255, 90 + (y - 180) / 3 + n);
      const std::uint32_t b = std::min<std::uint32_t>(255, 140 + ((x + y) % 97) + n);
      poner(x, y, r << 16 | g << 8 | b);
    }
  rectangulo(1150, 720, 1850, 1000, 0xFFFFFF);  // terminal-like window
  texto(1160, 730, 1840, 990, 0xFFFFFF, {0x000000});
  rectangulo(560, 1020, 1360, 1080, 0x4C566A);  // dock
  for (int i = 0; i < 12; ++i)
    rectangulo(580 + i * 64, 1028, 628 + i * 64, 1076, ruido(static_cast<std::uint32_t>(i)) & 0xFFFFFF);
  return p;
}

// ---- a ZRLE encoder as servers write them ---------------------------------------

void cpixel(Bytes& b, std::uint32_t c) {
  b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
}
void tramo(Bytes& b, std::size_t largo) {
  for (largo -= 1; largo >= 255; largo -= 255) b.push_back(255);
  b.push_back(static_cast<std::uint8_t>(largo));
}

Bytes mosaico(const std::vector<std::uint32_t>& p, int x0, int y0, int w, int h) {
  std::vector<std::uint32_t> t;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) t.push_back(p[static_cast<std::size_t>(y) * ancho + x]);
  std::map<std::uint32_t, int> indices;
  for (auto c : t) {
    if (indices.size() > 127) break;
    indices.emplace(c, 0);
  }
  Bytes b;
  if (indices.size() == 1) {
    b.push_back(1);
    cpixel(b, t[0]);
    return b;
  }
  // Runs, for the run-length forms.
  std::vector<std::pair<std::uint32_t, std::size_t>> tramos;
  for (auto c : t) {
    if (!tramos.empty() && tramos.back().first == c)
      ++tramos.back().second;
    else
      tramos.push_back({c, 1});
  }
  std::vector<Bytes> candidatos;
  Bytes crudo{0};
  for (auto c : t) cpixel(crudo, c);
  candidatos.push_back(crudo);
  Bytes rle{128};
  for (auto [c, n] : tramos) {
    cpixel(rle, c);
    tramo(rle, n);
  }
  candidatos.push_back(rle);
  if (indices.size() <= 127) {
    int i = 0;
    for (auto& [c, indice] : indices) indice = i++;
    const auto colores = indices.size();
    Bytes paletaRle{static_cast<std::uint8_t>(128 + colores)};
    for (auto& [c, indice] : indices) cpixel(paletaRle, c);
    for (auto [c, n] : tramos) {
      if (n == 1) {
        paletaRle.push_back(static_cast<std::uint8_t>(indices[c]));
      } else {
        paletaRle.push_back(static_cast<std::uint8_t>(128 | indices[c]));
        tramo(paletaRle, n);
      }
    }
    candidatos.push_back(paletaRle);
    if (colores <= 16) {
      const int bits = colores == 2 ? 1 : colores <= 4 ? 2 : 4;
      Bytes empaquetado{static_cast<std::uint8_t>(colores)};
      for (auto& [c, indice] : indices) cpixel(empaquetado, c);
      for (int y = 0; y < h; ++y) {
        unsigned byte = 0, usados = 0;
        for (int x = 0; x < w; ++x) {
          byte = byte << bits | static_cast<unsigned>(indices[t[static_cast<std::size_t>(y * w + x)]]);
          usados += static_cast<unsigned>(bits);
          if (usados == 8) {
            empaquetado.push_back(static_cast<std::uint8_t>(byte));
            byte = usados = 0;
          }
        }
        if (usados) empaquetado.push_back(static_cast<std::uint8_t>(byte << (8 - usados)));
      }
      candidatos.push_back(empaquetado);
    }
  }
  return *std::min_element(candidatos.begin(), candidatos.end(),
                           [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
}

struct ZRLE {
  Bytes rectangulo;  // length and compressed data, as leerZRLE reads them
  Bytes comprimidos;
  std::size_t inflados = 0;
};

ZRLE codificarZRLE(const std::vector<std::uint32_t>& p) {
  Bytes crudos;
  for (int y = 0; y < alto; y += 64)
    for (int x = 0; x < ancho; x += 64) {
      const auto m = mosaico(p, x, y, std::min(64, ancho - x), std::min(64, alto - y));
      crudos.insert(crudos.end(), m.begin(), m.end());
    }
  z_stream z{};
  deflateInit(&z, 6);
  Bytes c(deflateBound(&z, static_cast<uLong>(crudos.size())) + 64);
  z.next_in = crudos.data();
  z.avail_in = static_cast<uInt>(crudos.size());
  z.next_out = c.data();
  z.avail_out = static_cast<uInt>(c.size());
  deflate(&z, Z_SYNC_FLUSH);
  c.resize(c.size() - z.avail_out);
  deflateEnd(&z);
  ZRLE r;
  r.comprimidos = c;
  r.inflados = crudos.size();
  r.rectangulo = {std::uint8_t(c.size() >> 24), std::uint8_t(c.size() >> 16), std::uint8_t(c.size() >> 8),
                  std::uint8_t(c.size())};
  r.rectangulo.insert(r.rectangulo.end(), c.begin(), c.end());
  return r;
}

// ---- paired timing -----------------------------------------------------------------

double segundos(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times our decoder on `entrada` and `biblioteca` on the same bytes, turn
// about which goes first, both inside one task so that they run on the
// same thread. Preparation (copies, a fresh framebuffer) is not timed.
void pareado(benchmark::State& estado, const Bytes& entrada,
             std::function<pl::Asincrono<void>(zv::DecodificadorRFB&)> nuestro,
             std::function<void(const Bytes&)> biblioteca) {
  double nuestros = 0, suyos = 0;
  pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
    std::int64_t i = 0;
    for (auto _ : estado) {
      estado.PauseTiming();
      auto lector = zv::LectorRFB::deMemoria(entrada);
      zv::DecodificadorRFB d(lector);
      d.redimensionar(ancho, alto);
      const Bytes copia = entrada;
      estado.ResumeTiming();
      const auto medirSuyo = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        biblioteca(copia);
        suyos += segundos(t0, std::chrono::steady_clock::now());
      };
      if (i % 2) medirSuyo();
      const auto t0 = std::chrono::steady_clock::now();
      co_await nuestro(d);
      nuestros += segundos(t0, std::chrono::steady_clock::now());
      if (i % 2 == 0) medirSuyo();
      benchmark::DoNotOptimize(d.imagen().data());
      ++i;
    }
  });
  const double n = static_cast<double>(estado.iterations());
  estado.counters["nuestro_ms"] = nuestros * 1000 / n;
  estado.counters["lib_ms"] = suyos * 1000 / n;
  estado.counters["razon"] = nuestros / suyos;
}

// Arg 1: the desktop with its photo; 0: only flat areas and text, where
// painting the pixels outweighs inflating the few bytes that say them.
void BM_ZRLE(benchmark::State& estado) {
  estado.SetLabel(estado.range(0) ? "con foto" : "sin foto");
  const auto zrle = codificarZRLE(escritorio(estado.range(0) != 0));
  Bytes salida(zrle.inflados + 1);
  pareado(
      estado, zrle.rectangulo, [](zv::DecodificadorRFB& d) { return d.leerZRLE(0, 0, ancho, alto); },
      [&](const Bytes& rectangulo) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(rectangulo.data() + 4);
        z.avail_in = static_cast<uInt>(rectangulo.size() - 4);
        z.next_out = salida.data();
        z.avail_out = static_cast<uInt>(salida.size());
        inflate(&z, Z_SYNC_FLUSH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(salida.data());
      });
  estado.counters["comprimidos_kB"] = static_cast<double>(zrle.comprimidos.size()) / 1000;
  estado.counters["inflados_kB"] = static_cast<double>(zrle.inflados) / 1000;
}
BENCHMARK(BM_ZRLE)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TightJPEG(benchmark::State& estado) {
  const auto p = escritorio();
  const auto jpeg = *pl::codificarJPEG(reinterpret_cast<const std::uint8_t*>(p.data()), ancho, alto,
                                       static_cast<std::size_t>(ancho) * 4, 80);
  // Control byte 0x90 and the compact length, then the JPEG.
  Bytes rectangulo{0x90, static_cast<std::uint8_t>(0x80 | (jpeg.size() & 0x7F)),
                   static_cast<std::uint8_t>(0x80 | ((jpeg.size() >> 7) & 0x7F)),
                   static_cast<std::uint8_t>(jpeg.size() >> 14)};
  rectangulo.insert(rectangulo.end(), jpeg.begin(), jpeg.end());
  Bytes salida(static_cast<std::size_t>(ancho) * alto * 4);
  tjhandle h = tjInitDecompress();
  pareado(
      estado, rectangulo, [](zv::DecodificadorRFB& d) { return d.leerTight(0, 0, ancho, alto); },
      [&](const Bytes& r) {
        tjDecompress2(h, r.data() + 4, static_cast<unsigned long>(r.size() - 4), salida.data(), ancho, ancho * 4, alto,
                      TJPF_BGRX, 0);
        benchmark::DoNotOptimize(salida.data());
      });
  tjDestroy(h);
  estado.counters["jpeg_kB"] = static_cast<double>(jpeg.size()) / 1000;
}
BENCHMARK(BM_TightJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crudo(benchmark::State& estado) {
  const auto p = escritorio();
  const Bytes datos(reinterpret_cast<const std::uint8_t*>(p.data()),
                    reinterpret_cast<const std::uint8_t*>(p.data() + p.size()));
  Bytes salida(datos.size());
  pareado(
      estado, datos, [](zv::DecodificadorRFB& d) { return d.leerCrudo(0, 0, ancho, alto); },
      [&](const Bytes& d) {
        std::memcpy(salida.data(), d.data(), d.size());
        benchmark::DoNotOptimize(salida.data());
      });
}
BENCHMARK(BM_Crudo)->Unit(benchmark::kMillisecond)->UseRealTime();

// One-byte reads out of a 1 MiB chunk: linear in the bytes read.
void BM_LectorDeAUnByte(benchmark::State& estado) {
  const Bytes trozo(1 << 20, 7);
  for (auto _ : estado) {
    estado.PauseTiming();
    auto lector = zv::LectorRFB::deMemoria(trozo);
    estado.ResumeTiming();
    std::uint64_t suma = 0;
    pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
      for (std::size_t i = 0; i < trozo.size(); ++i) suma += co_await lector.leer8();
    });
    benchmark::DoNotOptimize(suma);
  }
  estado.SetItemsProcessed(estado.iterations() * static_cast<std::int64_t>(trozo.size()));
}
BENCHMARK(BM_LectorDeAUnByte)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the client against a live Xvnc ---------------------------------------------------

// CPU time this process has used: the client's task, its transport and
// timers (nothing else runs here meanwhile).
double cpuPropia() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time a process has used, from /proc.
double cpuDe(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  std::getline(f, linea);
  std::istringstream campos(linea.substr(linea.rfind(')') + 2));
  std::string c;
  double ticks = 0;
  for (int i = 3; i <= 15 && campos >> c; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(c);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Frames as they come: how many, and when the picture last turned into
// each of the two pictures the server shows in turn.
struct LlegadasDelVNC {
  std::mutex candado;
  std::condition_variable cambio;
  std::int64_t cuadros = 0;
  int muestra = -1;  // 0 or 1: the picture the last frame showed
  std::chrono::steady_clock::time_point cuando;
};

// The picture a frame shows, by two pixels that differ between them.
int muestraDe(const pl::BuferDePixeles& b, const std::uint32_t (&sondas)[2][2]) {
  const auto pixel = [&](int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, b.direccion() + static_cast<std::size_t>(y) * b.bytesPorFila() + static_cast<std::size_t>(x) * 4,
                4);
    return v & 0xFFFFFF;
  };
  // Near enough for JPEG: the two pictures are each other's negative.
  const auto cerca = [](std::uint32_t a, std::uint32_t b) {
    for (int c = 0; c < 24; c += 8) {
      if (std::abs(static_cast<int>((a >> c) & 0xFF) - static_cast<int>((b >> c) & 0xFF)) > 48) return false;
    }
    return true;
  };
  const std::uint32_t visto[2] = {pixel(5, 5), pixel(1500, 400)};
  for (int i = 0; i < 2; ++i) {
    if (cerca(visto[0], sondas[i][0]) && cerca(visto[1], sondas[i][1])) return i;
  }
  return -1;
}

// Arg 0: 0 ZRLE, 1 Tight with JPEG. Arg 1: full-screen changes per second
// asked of the server (two 1920×1080 windows raised in turn, every pixel
// different between them).
void BM_XvncAlCliente(benchmark::State& estado) {
  using namespace zv::pruebas;
  using reloj = std::chrono::steady_clock;
  const bool conJPEG = estado.range(0) == 1;
  const int cambiosPorSegundo = static_cast<int>(estado.range(1));
  estado.SetLabel(conJPEG ? "Tight JPEG" : "ZRLE");
  auto servidor = lanzarXvnc({"-SecurityTypes", "None"}, "1920x1080");
  if (!servidor) {
    estado.SkipWithError("Xvnc no arrancó");
    return;
  }
  const int pantalla = servidor.pantalla();
  CarpetaTemporal carpeta;
  Imagen imagenes[2] = {{ancho, alto, escritorio()}, {}};
  imagenes[1] = imagenes[0];
  for (auto& p : imagenes[1].bgrx) p ^= 0xFFFFFF;
  std::uint32_t sondas[2][2];
  std::vector<ProcesoDePrueba> ventanas;
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    sondas[i][0] = imagenes[i].en(5, 5);
    sondas[i][1] = imagenes[i].en(1500, 400);
    const auto nombre = "flujo-" + std::to_string(i);
    const auto ruta = carpeta.ruta() / (nombre + ".xwd");
    escribirXWD(ruta, imagenes[i], nombre);
    auto v = ProcesoDePrueba::lanzar({"xwud", "-in", ruta.string(), "-geometry", "+0+0", "-noclick"},
                                     OpcionesDePrueba::enPantalla(pantalla));
    const auto id = ejecutar({"xdotool", "search", "--sync", "--name", nombre}, pantalla);
    if (!v || !id || id->estado != 0) {
      estado.SkipWithError("xwud no mostró la imagen");
      return;
    }
    ventanas.push_back(std::move(*v));
    ids[i] = id->texto.substr(0, id->texto.find('\n'));
  }

  const std::vector<std::int32_t> codificaciones =
      conJPEG ? std::vector<std::int32_t>{7, -24, -223, -313, -312} : std::vector<std::int32_t>{16, -223, -313, -312};
  auto llegadas = std::make_shared<LlegadasDelVNC>();
  auto conexion = std::make_shared<zv::ConexionVNC>(
      "127.0.0.1", servidor.puerto, std::nullopt, std::nullopt,
      [llegadas, &sondas](std::shared_ptr<pl::BuferDePixeles> b) {
        const int m = muestraDe(*b, sondas);
        std::lock_guard l(llegadas->candado);
        ++llegadas->cuadros;
        if (m >= 0 && m != llegadas->muestra) {
          llegadas->muestra = m;
          llegadas->cuando = reloj::now();
        }
        llegadas->cambio.notify_all();
      },
      codificaciones);
  conexion->iniciar();
  const auto esperarMuestra = [&](int m, std::chrono::milliseconds limite) {
    std::unique_lock l(llegadas->candado);
    return llegadas->cambio.wait_for(l, limite, [&] { return llegadas->muestra == m; });
  };
  const auto levantar = [&](int i) { return ejecutar({"xdotool", "windowraise", ids[i]}, pantalla); };
  levantar(0);
  if (!esperarMuestra(0, std::chrono::seconds(20))) {
    conexion->cerrar();
    estado.SkipWithError("no llegó la primera imagen");
    return;
  }

  for (auto _ : estado) {
    // The stream: one xdotool raises the windows in turn at the asked rate.
    const int segundos = zv::bench::humo() ? 1 : 5;
    std::vector<std::string> orden = {"xdotool"};
    const auto pausa = std::to_string(1.0 / cambiosPorSegundo);
    for (int k = 0; k < segundos * cambiosPorSegundo; ++k) {
      orden.insert(orden.end(), {"windowraise", ids[(k + 1) % 2], "sleep", pausa});
    }
    std::int64_t cuadros0;
    {
      std::lock_guard l(llegadas->candado);
      cuadros0 = llegadas->cuadros;
    }
    const double cpu0 = cpuPropia(), servidor0 = cpuDe(servidor.x->proceso.pid());
    const auto t0 = reloj::now();
    ejecutar(orden, pantalla, std::chrono::seconds(segundos * 4));
    const auto t1 = reloj::now();
    const double cpu1 = cpuPropia(), servidor1 = cpuDe(servidor.x->proceso.pid());
    std::int64_t cuadros1;
    {
      std::lock_guard l(llegadas->candado);
      cuadros1 = llegadas->cuadros;
    }
    const double dt = std::chrono::duration<double>(t1 - t0).count();
    const double cuadros = static_cast<double>(cuadros1 - cuadros0);
    estado.counters["cambios_por_s"] = segundos * cambiosPorSegundo / dt;
    estado.counters["cuadros_por_s"] = cuadros / dt;
    estado.counters["cpu_cliente_nucleos"] = (cpu1 - cpu0) / dt;
    estado.counters["cpu_ms_por_cuadro"] = cuadros > 0 ? (cpu1 - cpu0) * 1000 / cuadros : 0;
    estado.counters["cpu_xvnc_nucleos"] = (servidor1 - servidor0) / dt;

    // Latency: one change at a time, from the command that makes it (its
    // start, and its end, by when the server has taken it) to the frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> desdeElInicio, desdeElFin;
    int actual;
    {
      std::lock_guard l(llegadas->candado);
      actual = llegadas->muestra;
    }
    for (int k = 0; k < zv::bench::veces(20); ++k) {
      const int otra = 1 - actual;
      const auto antes = reloj::now();
      levantar(otra);
      const auto despues = reloj::now();
      if (!esperarMuestra(otra, std::chrono::seconds(3))) continue;
      reloj::time_point llego;
      {
        std::lock_guard l(llegadas->candado);
        llego = llegadas->cuando;
      }
      desdeElInicio.push_back(std::chrono::duration<double, std::milli>(llego - antes).count());
      desdeElFin.push_back(std::chrono::duration<double, std::milli>(llego - despues).count());
      actual = otra;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const auto mediana = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    estado.counters["latencia_ms_desde_el_fin"] = mediana(desdeElFin);
    estado.counters["latencia_ms_desde_el_inicio"] = mediana(desdeElInicio);
    estado.counters["latencia_max_ms"] =
        desdeElInicio.empty() ? 0 : *std::max_element(desdeElInicio.begin(), desdeElInicio.end());
    estado.counters["latencias"] = static_cast<double>(desdeElInicio.size());
  }
  conexion->cerrar();
}
BENCHMARK(BM_XvncAlCliente)
    ->Apply([](benchmark::internal::Benchmark* b) { zv::bench::casos(b, {{0, 30}, {0, 60}, {1, 30}, {1, 60}}); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
