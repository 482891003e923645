/*
 * Exercises JSON preferences, atomic writes, bundle information, the temporary home, localized
 * texts and permissions. The preference tests usually write with one instance and read with
 * another, so the file has to carry the values. Several tests change state of the whole process,
 * such as an injected read error, the file-size limit, the text table or the permissions, and put
 * it back before they end, because later tests in the same process would see it.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/Paquete.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"
#include "Plataforma/Fundacion/TextosLocalizados.h"
#include "comun/CarpetaTemporal.h"
#include "Plataforma/Servicios/Permisos.h"

namespace pl = zv::plataforma;

namespace {

TEST(PreferenciasDelUsuario, ValoresTipadosQueSobrevivenAUnaRecarga) {
  zv::pruebas::CarpetaTemporal carpeta;
  // Nothing here creates "sub"; saving the preferences has to do it.
  const auto archivo = carpeta.ruta() / "sub" / "preferencias.json";
  {
    pl::PreferenciasDelUsuario p(archivo);
    // A missing key gives no value here, but the typed readers below give 0 and false, so only
    // valor() tells a missing key from a stored zero.
    EXPECT_FALSE(p.valor("nombre"));
    EXPECT_EQ(p.entero("puerto"), 0);
    EXPECT_FALSE(p.booleano("recibeMicrofono"));
    p.fijar("nombre", std::string("Mac de Ana"));
    p.fijar("puerto", std::int64_t{47821});
    p.fijar("recibeMicrofono", true);
    p.fijar("escala", 1.5);
    p.fijar("borrar", std::string("x"));
    p.quitar("borrar");
  }
  // The first instance is gone by now, so these values, and the removal of "borrar", can only come
  // from disk.
  pl::PreferenciasDelUsuario q(archivo);
  EXPECT_EQ(q.texto("nombre"), "Mac de Ana");
  EXPECT_EQ(q.entero("puerto"), 47821);
  EXPECT_TRUE(q.booleano("recibeMicrofono"));
  EXPECT_DOUBLE_EQ(q.doble("escala"), 1.5);
  EXPECT_FALSE(q.valor("borrar"));
  // Typed readers convert as the user defaults do.
  EXPECT_EQ(q.entero("escala"), 1);
  // Conversion does not go every way: 1.5 is cut to 1 and the text "12" reads as 12, but a number
  // is not turned into text.
  EXPECT_FALSE(q.texto("puerto"));
  q.fijar("numeroEnTexto", std::string("12"));
  EXPECT_EQ(q.entero("numeroEnTexto"), 12);
  struct stat st{};
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PreferenciasDelUsuario, ListasDiccionariosYValoresDeOtroTipo) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "preferencias.json";
  // Values another version (or another program) left in the file.
  const nlohmann::json ajenos = {
      {"anidada", {{1, 2}, {3}}},
      {"mezclada", {1, "dos"}},
      {"reales", {1.5, 2}},
      {"diccionarioMixto", {{"a", "b"}, {"c", 3}}},
      {"nulo", nullptr},
      {"enorme", 18446744073709551615ULL},
      {"listaEnorme", {1, 18446744073709551615ULL}},
  };
  // Written before the first instance exists, so that it loads these values and has to carry them
  // through its own saves.
  std::ofstream(archivo) << ajenos.dump();
  {
    pl::PreferenciasDelUsuario p(archivo);
    // 4294967296 is 2^32, so the elements need more than 32 bits.
    p.fijar("monitoresApagados", pl::ListaDeEnteros{3, -1, 4294967296});
    p.fijar("monitoresApagadosUUID", pl::DiccionarioDeTextos{{"3", "37D8832A-2D66-02CA-B9F7-8F30A301B230"}});
    p.fijar("vacia", pl::ListaDeEnteros{});
  }
  pl::PreferenciasDelUsuario q(archivo);
  EXPECT_EQ(q.listaDeEnteros("monitoresApagados"), (pl::ListaDeEnteros{3, -1, 4294967296}));
  EXPECT_EQ(q.diccionarioDeTextos("monitoresApagadosUUID"),
            (pl::DiccionarioDeTextos{{"3", "37D8832A-2D66-02CA-B9F7-8F30A301B230"}}));
  // A stored empty list is a value, distinct from a missing key.
  EXPECT_EQ(q.listaDeEnteros("vacia"), pl::ListaDeEnteros{});
  // Each reader answers only for its own type.
  for (const char* clave : {"mezclada", "reales", "anidada", "listaEnorme", "monitoresApagadosUUID", "nulo"}) {
    EXPECT_FALSE(q.listaDeEnteros(clave)) << clave;
  }
  EXPECT_FALSE(q.diccionarioDeTextos("diccionarioMixto"));
  EXPECT_FALSE(q.diccionarioDeTextos("monitoresApagados"));
  EXPECT_FALSE(q.texto("monitoresApagados"));
  // entero() has no way to say "not a number" and answers 0.
  EXPECT_EQ(q.entero("monitoresApagados"), 0);
  EXPECT_FALSE(q.booleano("monitoresApagadosUUID"));
  // 18446744073709551615 is above the int64 maximum of 9223372036854775807; the answer is 0, not a
  // value wrapped round to -1.
  EXPECT_EQ(q.entero("enorme"), 0);
  // What this program has no type for survived the writes unchanged.
  const auto escrito = nlohmann::json::parse(std::ifstream(archivo));
  // The file also holds the three keys set above, so the foreign ones are compared one by one and
  // not as a whole document.
  for (const auto& [clave, valor] : ajenos.items()) EXPECT_EQ(escrito.at(clave), valor) << clave;
  // And stays through a rewrite by another instance.
  q.quitar("vacia");
  const auto reescrito = nlohmann::json::parse(std::ifstream(archivo));
  for (const auto& [clave, valor] : ajenos.items()) EXPECT_EQ(reescrito.at(clave), valor) << clave;
  EXPECT_FALSE(reescrito.contains("vacia"));
}

// The damaged copies beside `archivo`, by name, with their contents (the
// size only, for a big one).
std::map<std::string, std::string> apartados(const std::filesystem::path& archivo) {
  std::map<std::string, std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(archivo.parent_path())) {
    // The prefix leaves out the live file, which has no ".danado-" after its name.
    if (!e.path().filename().string().starts_with(archivo.filename().string() + ".danado-")) continue;
    // The size stands in for the contents of the oversized case, and "?" marks a copy that could
    // not be read.
    r[e.path().filename().string()] = e.file_size() > 4096 ? std::to_string(e.file_size()) + " bytes"
                                                            : pl::leerArchivo(e.path()).value_or("?");
  }
  return r;
}

// All cases share one folder and one file name, so the copies pile up from round to round, and
// `antes` holds those of the rounds before.
TEST(PreferenciasDelUsuario, UnArchivoDanadoSeApartaEnteroYSeSigueConLosPredeterminados) {
  struct Caso {
    const char* nombre;
    std::string contenido;
  };
  // "[1, 2]" is valid JSON, but its root is not an object, so it counts as damaged, and so does an
  // empty file. The explicit length of 4 keeps the leading NUL in the byte case.
  const std::vector<Caso> casos{
      {"una coma de más",
       "{\"nombre\": \"Oficina\", \"puerto\": 50000, \"sonidoQueSeManda\": \"ninguno\", \"recibeMicrofono\": true,\n"
       " \"dispositivoDelMicrofono\": \"altavoz-1\", \"monitorDuranteSesion\": \"espejo\", \"lugarDelEnlazor\": \"dock\",}\n"},
      {"una lista", "[1, 2]"},
      {"vacío", ""},
      {"bytes cualesquiera", std::string("\x00\xff{\x01", 4)},
      // Made sparse below: nothing of it is read.
      {"demasiado grande", std::to_string(pl::PreferenciasDelUsuario::tamanoMaximo + 1) + " bytes"},
  };
  zv::pruebas::CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "preferencias.json";
  std::map<std::string, std::string> antes;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.contenido.ends_with(" bytes")) {
      std::ofstream(archivo) << "{";
      // Grows the file to one byte over the limit without writing the data. The expected text
      // matches what apartados() gives only while that size is above its 4096 bytes.
      std::filesystem::resize_file(archivo, pl::PreferenciasDelUsuario::tamanoMaximo + 1);
    } else {
      std::ofstream(archivo, std::ios::binary) << c.contenido;
    }
    pl::PreferenciasDelUsuario p(archivo);
    EXPECT_FALSE(p.valor("nombre"));
    ASSERT_TRUE(p.problema());
    EXPECT_TRUE(p.problema()->starts_with(archivo.string() + " está dañado (")) << *p.problema();
    EXPECT_NE(p.problema()->find("se guardó aparte como " + archivo.string() + ".danado-"), std::string::npos);
    // Every damaged copy is kept whole, each under a name of its own.
    auto ahora = apartados(archivo);
    // Fatal on purpose: the loop below relies on exactly one new name, the copy made in this
    // round.
    ASSERT_EQ(ahora.size(), antes.size() + 1);
    for (const auto& [nombre, contenido] : ahora) {
      if (antes.contains(nombre)) continue;
      EXPECT_EQ(contenido, c.contenido);
      EXPECT_NE(p.problema()->find(nombre), std::string::npos);
    }
    antes = ahora;
    // The next change starts a new file; the copy stays as it was.
    EXPECT_FALSE(std::filesystem::exists(archivo));
    p.fijar("panelDeConfiguracion", std::string("general"));
    // The new file holds just the changed key; nothing is rescued from the damaged one.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(archivo)), (nlohmann::json{{"panelDeConfiguracion", "general"}}));
    EXPECT_EQ(apartados(archivo), antes);
    // A good file tells of no problem.
    EXPECT_FALSE(pl::PreferenciasDelUsuario(archivo).problema());
    // Removes only the live file; the copies stay, since the next round counts on them.
    std::filesystem::remove(archivo);
  }
}

TEST(PreferenciasDelUsuario, UnArchivoQueNoSePuedeLeerNoSeEscribeNunca) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "preferencias.json";
  const std::string guardado = "{\"nombre\": \"Oficina\"}";
  std::ofstream(archivo) << guardado;
  // The errors are injected because file modes would not stop a test run as root from reading.
  for (int error : {EACCES, EIO}) {
    SCOPED_TRACE(error);
    // The failure is in force only during construction. That is enough for problema() to be set,
    // and clearing it at once keeps it from the instances made later.
    pl::PreferenciasDelUsuario::fijarFalloDeLectura(error);
    pl::PreferenciasDelUsuario p(archivo);
    pl::PreferenciasDelUsuario::fijarFalloDeLectura(std::nullopt);
    ASSERT_TRUE(p.problema());
    EXPECT_EQ(*p.problema(), "no se pudo leer " + archivo.string() + " (" +
                                 std::error_code(error, std::generic_category()).message() +
                                 "); se sigue con los valores predeterminados y no se escribe en él");
    // Changes hold for the run, in memory only.
    p.fijar("nombre", std::string("otro"));
    p.quitar("nombre");
    p.fijar("puerto", std::int64_t{50000});
    EXPECT_EQ(p.entero("puerto"), 50000);
    // An unreadable file may be perfectly good, so it is neither overwritten nor set aside as
    // damaged. The fresh instance after the loop still finds "Oficina" in it.
    EXPECT_EQ(pl::leerArchivo(archivo), guardado);
    EXPECT_TRUE(apartados(archivo).empty());
  }
  EXPECT_EQ(pl::PreferenciasDelUsuario(archivo).texto("nombre"), "Oficina");

  // A folder where the file should be cannot be read either.
  const auto carpetaEnSuLugar = carpeta.ruta() / "otra.json";
  std::filesystem::create_directory(carpetaEnSuLugar);
  pl::PreferenciasDelUsuario q(carpetaEnSuLugar);
  ASSERT_TRUE(q.problema());
  // This failure is a real one, so only the start of the message is compared and the system's
  // reason is left open.
  EXPECT_TRUE(q.problema()->starts_with("no se pudo leer " + carpetaEnSuLugar.string() + " (")) << *q.problema();
  q.fijar("nombre", std::string("otro"));
  // The change must not replace the folder with a file.
  EXPECT_TRUE(std::filesystem::is_directory(carpetaEnSuLugar));
}

TEST(Archivos, UnaEscrituraFallidaDejaElArchivoComoEstaba) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto archivo = carpeta.ruta() / "dato";
  ASSERT_TRUE(pl::escribirAtomicamente(archivo, "uno", 0600));
  // A file-size limit makes the write fail half-way, root or not.
  struct rlimit antes{};
  ::getrlimit(RLIMIT_FSIZE, &antes);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error.
  auto senalAnterior = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limite = antes;
  // Only the soft limit goes down, as it can be raised again without privileges. The new text has
  // 19 characters, so 4 bytes stop it part of the way.
  limite.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &limite);
  // The result is checked only after the limit and the signal are restored, because a test report
  // written to a file would run into the same limit.
  const bool escrito = pl::escribirAtomicamente(archivo, "dos, pero mas largo", 0600);
  ::setrlimit(RLIMIT_FSIZE, &antes);
  ::signal(SIGXFSZ, senalAnterior);
  EXPECT_FALSE(escrito);
  EXPECT_EQ(pl::leerArchivo(archivo), "uno");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(carpeta.ruta()), {}), 1);  // no temporary left
  // A missing parent folder is a failure here; unlike the preferences, this function does not
  // create it.
  EXPECT_FALSE(pl::escribirAtomicamente(carpeta.ruta() / "no" / "existe", "x"));
}

TEST(Paquete, LeeLaInformacionDelPaquete) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto app = carpeta.ruta() / "ZV Vesk Lintrel.app";
  std::filesystem::create_directories(app / "Contents");
  std::ofstream(app / "Contents" / "Info.plist")
      << "<plist><dict>\n<key>CFBundleName</key>\n\t<string>ZV &amp; Vesk</string>\n"
         "<key>CFBundleVersion</key><string>42</string>\n<key>LSUIElement</key><true/></dict></plist>";
  pl::Paquete p(app);
  // The entity in the XML comes back decoded, as a plain "&".
  EXPECT_EQ(p.informacion("CFBundleName"), "ZV & Vesk");
  EXPECT_EQ(p.informacion("CFBundleVersion"), "42");
  // The key is there, but its value is a boolean, and informacion() answers with text.
  EXPECT_FALSE(p.informacion("LSUIElement"));
  // The path is worked out and not looked up, as no Resources folder was created.
  EXPECT_EQ(p.carpetaDeRecursos(), app / "Contents" / "Resources");
  EXPECT_FALSE(pl::Paquete(std::nullopt).informacion("CFBundleName"));
  EXPECT_EQ(p.nombre(), "ZV & Vesk");
  // Without a bundle the name falls back to that of the process.
  EXPECT_EQ(pl::Paquete(std::nullopt).nombre(), pl::nombreDelProceso());
}

TEST(Paquete, EncuentraUnEjecutableAuxiliarSoloDentroDeContentsMacOS) {
  zv::pruebas::CarpetaTemporal carpeta;
  const auto app = carpeta.ruta() / "ZV Vesk Lintrel.app";
  // "carpeta" is a name that exists in the right place without being a file.
  std::filesystem::create_directories(app / "Contents" / "MacOS" / "carpeta");
  std::ofstream(app / "Contents" / "MacOS" / "zv-vesk-vigia") << "x";
  std::ofstream(app / "Contents" / "Info.plist") << "<plist/>";
  pl::Paquete p(app);
  EXPECT_EQ(p.rutaDeEjecutableAuxiliar("zv-vesk-vigia"), app / "Contents" / "MacOS" / "zv-vesk-vigia");
  // "../Info.plist" leads to a file that does exist, so it must be refused for leaving the folder.
  // Joining "/bin/sh" with std::filesystem would drop the bundle path altogether and give
  // "/bin/sh" itself.
  for (const char* nombre : {"otro", "", ".", "..", "carpeta", "../Info.plist", "/bin/sh"}) {
    EXPECT_FALSE(p.rutaDeEjecutableAuxiliar(nombre)) << nombre;
  }
  EXPECT_FALSE(pl::Paquete(std::nullopt).rutaDeEjecutableAuxiliar("zv-vesk-vigia"));
}

}  // namespace

namespace {

TEST(Hogar, CadaProcesoDePruebaTieneUnHogarTemporalPropio) {
  auto hogar = pl::Carpetas::hogar();
  ASSERT_TRUE(hogar);
  EXPECT_NE(hogar->filename().string().find("zv-hogar-"), std::string::npos) << *hogar;
  // The folder must already exist, and the configuration path hangs from it, so settings saved
  // there stay out of the real home.
  EXPECT_TRUE(std::filesystem::is_directory(*hogar));
  EXPECT_EQ(pl::Carpetas::configuracion(), *hogar / ".config");
}

TEST(TextosLocalizados, LaClaveEsElTextoCuandoLaTablaNoLaTiene) {
  pl::fijarTablaDeTextos(std::map<std::string, std::string, std::less<>>{{"Hola", "Hello"}});
  EXPECT_EQ(pl::textoLocalizado("Hola"), "Hello");
  EXPECT_EQ(pl::textoLocalizado("La Mac no tiene una pantalla que compartir."),
            "La Mac no tiene una pantalla que compartir.");
  // The table is global, so it is dropped here, and the next line shows that "Hello" went with it.
  pl::fijarTablaDeTextos(std::nullopt);
  // Without a bundle the table is empty.
  EXPECT_EQ(pl::textoLocalizado("Hola"), "Hola");
}

TEST(TextosLocalizados, UnaInterpolacionPoneElArgumentoTalCual) {
  pl::fijarTablaDeTextos(std::map<std::string, std::string, std::less<>>{{"Conectado: %@", "Connected: %@"}});
  // The lookup uses the key with its marker still in place; the argument goes into the translation
  // afterwards.
  EXPECT_EQ(pl::textoLocalizado("Conectado: %@", "iPad de Ana"), "Connected: iPad de Ana");
  // The argument is never read as a format of its own.
  EXPECT_EQ(pl::textoLocalizado("Conectado: %@", "%@ %lld"), "Connected: %@ %lld");
  // This key is not in the table, so it serves as its own text, and "%lld" is filled in just like
  // "%@".
  EXPECT_EQ(pl::textoLocalizado("Puerto %lld).", "47820"), "Puerto 47820).");
  // Without a marker the argument is simply left out.
  EXPECT_EQ(pl::textoLocalizado("Sin marca", "x"), "Sin marca");
  pl::fijarTablaDeTextos(std::nullopt);
}

TEST(Permisos, UnPedidoMuestraElAvisoUnaVezYNoConcedeNada) {
  pl::Permisos::reiniciar();
  EXPECT_TRUE(pl::Permisos::grabacionDePantalla());
  EXPECT_TRUE(pl::Permisos::pedirGrabacionDePantalla());
  // A permission already granted needs no notice, so the request adds none.
  EXPECT_EQ(pl::Permisos::avisosDeGrabacion(), 0);

  pl::Permisos::fijarGrabacionDePantalla(false);
  pl::Permisos::fijarAccesibilidad(false);
  // Both requests are refused and together count one notice; asking does not change the
  // permission.
  EXPECT_FALSE(pl::Permisos::pedirGrabacionDePantalla());
  EXPECT_FALSE(pl::Permisos::pedirGrabacionDePantalla());
  EXPECT_EQ(pl::Permisos::avisosDeGrabacion(), 1);
  EXPECT_FALSE(pl::Permisos::accesibilidadPreguntando(false));
  EXPECT_FALSE(pl::Permisos::accesibilidadPreguntando(true));
  // The two calls above add up to one notice, and neither grants access.
  EXPECT_EQ(pl::Permisos::avisosDeAccesibilidad(), 1);

  pl::Permisos::fijarAccesibilidad(true);
  EXPECT_TRUE(pl::Permisos::accesibilidad());
  // Recording was still denied up to here; the reset grants it again for later tests.
  pl::Permisos::reiniciar();
  EXPECT_TRUE(pl::Permisos::grabacionDePantalla());
}

}  // namespace
