/*
 * Pairs ready-made Mensaje values with the bytes they must have on the wire, so that one table can
 * serve for writing and for reading. The bytes are put together by hand from small helpers, apart
 * from Mensaje's own writer, so a change in that writer shows up as a difference. In each row the
 * first byte is the kind of message and the fields follow without names. The mouse kind has a
 * second byte that picks the variant. The table is built on the first call and then handed out by
 * const reference.
 */
#pragma once
// One or more messages of every kind with their exact wire bytes; shared by
// the message tests and the benchmarks.

#include <vector>

#include "BytesDePrueba.h"
#include "Nucleo/Protocolo/Mensaje.h"

namespace zv::pruebas {

// One row of the table. mensaje and bytes must describe the same message, so a change of the wire
// format means changing both.
struct MuestraDeMensaje {
  const char* nombre;
  Mensaje mensaje;
  Bytes bytes;
  // Such a field has no length in front of it, so only the end of the message closes it. The
  // default is false, so a new row of this sort has to set the flag itself.
  bool conCampoAlFinal = false;  // ends with a text or bytes that run to the end
};

inline const std::vector<MuestraDeMensaje>& muestrasDeMensaje() {
  // The lambda runs once, on the first call, and C++ makes that first run thread-safe. The list is
  // static and const, so references to its rows stay valid until the program ends.
  static const std::vector<MuestraDeMensaje> lista = [] {
    // Both addresses reach the wire back to back after a count of 2, with no length between them,
    // because each has a fixed six bytes.
    const Bytes mac1 = b({0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6});
    const Bytes mac2 = b({0xa4, 0x83, 0xe7, 0x01, 0x02, 0x03});
    // The nullopt field is absent from the value but not from the bytes: 16 zero bytes stand where
    // four f32 would be, so 1512 and 982 keep their offset.
    zv::CampoDeTexto campo{zv::CampoDeTexto::Tipo::texto, RectanguloEnPuntos{10, 20, 2, 18}, std::nullopt, 1512, 982};
    zv::PedidoDePantalla pedido{1, 2360, 1640, 2, 120, zv::PedidoDePantalla::Modo::nativa, 390, 844};
    // Text lengths count UTF-8 bytes, not characters: the last two texts are one letter each but
    // are sent with length 2. The name has a length of two bytes, the texts of a key a length of
    // one.
    zv::DistribucionDelTeclado distribucion{"ABC", {{0, "a", "A", "\xC3\xA5", "\xC3\x85"}}};
    // Some rows differ in the shape of the bytes and not just in values. A button event with 0
    // clicks uses variant 1 and sends no count, while 2 clicks select variant 3 and add the byte
    // 2. Key codes go high byte first, so 40 is 0, 40. Modifiers are bits in one byte: mayusculas
    // 1 plus comando 8 gives 9. A file in an offer is sent as size, name length and name.
    return std::vector<MuestraDeMensaje>{
        {"raton mover", Mensaje::Raton{EventoDeRaton::Mover{0.5f, 0.25f}}, b({1, 0}) + f32(0.5f) + f32(0.25f)},
        {"raton boton", Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, true, 0.5f, 0.25f, 0}},
         b({1, 1, 0, 1}) + f32(0.5f) + f32(0.25f)},
        {"raton boton con clics", Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::adelante, false, 1, 0, 2}},
         b({1, 3, 4, 0, 2}) + f32(1) + f32(0)},
        {"raton rueda", Mensaje::Raton{EventoDeRaton::Rueda{-1.5f, 2}}, b({1, 2}) + f32(-1.5f) + f32(2)},
        {"raton desplazar",
         Mensaje::Raton{
             EventoDeRaton::Desplazar{1, -2, FaseDeDesplazamiento::puedeEmpezar, FaseDeImpulso::termina, true}},
         b({1, 4}) + f32(1) + f32(-2) + b({5, 3, 1})},
        {"raton mover en orden", Mensaje::Raton{EventoDeRaton::MoverEnOrden{0.1f, 0.9f, 65535}},
         b({1, 5}) + f32(0.1f) + f32(0.9f) + b({0xFF, 0xFF})},
        {"tecla", Mensaje::Tecla{EventoDeTecla{40, true, {Modificadores::mayusculas, Modificadores::comando}}},
         b({2, 0, 40, 1, 9})},
        {"texto", Mensaje::Texto{"hola \xC3\xB1"}, b({3}) + t("hola \xC3\xB1"), true},
        {"pausa", Mensaje::Pausa{true}, b({4, 1})},
        {"tamano del visor", Mensaje::TamanoDelVisor{1920, 1080}, b({5}) + u32(1920) + u32(1080)},
        {"pantalla del visor", Mensaje::PantallaDelVisor{2360, 1640, 2, 60},
         b({6}) + u32(2360) + u32(1640) + b({2, 0, 60})},
        {"capacidades del visor", Mensaje::CapacidadesDelVisor{7}, b({7, 7})},
        {"bloqueos", Mensaje::Bloqueos{Bloqueo::mayusculas}, b({8, 1})},
        {"preferencias", Mensaje::Preferencias{}, b({9, 0, 0, 0, 0, 0, 0, 0, 0x33})},
        {"pantalla extra del visor", Mensaje::PantallaExtraDelVisor{2, 1280, 800, 1, 30},
         b({10, 2}) + u32(1280) + u32(800) + b({1, 0, 30})},
        {"pantalla activa", Mensaje::PantallaActiva{3}, b({11, 3})},
        {"pantalla", Mensaje::Pantalla{1512, 982}, b({20}) + u32(1512) + u32(982)},
        {"portapapeles", Mensaje::Portapapeles{"x\ny"}, b({21}) + t("x\ny"), true},
        {"forma del puntero", Mensaje::FormaDelPuntero{4, 6, 2, b({0x89, 'P'})}, b({22, 0, 4, 0, 6, 2, 0x89, 'P'}),
         true},
        {"posicion del puntero", Mensaje::PosicionDelPuntero{true, 0.5f, 1}, b({23, 1}) + f32(0.5f) + f32(1)},
        {"sesion tomada", Mensaje::SesionTomada{}, b({24})},
        {"direcciones fisicas", Mensaje::DireccionesFisicas{{mac1, mac2}}, b({25, 2}) + mac1 + mac2},
        {"oferta de archivos", Mensaje::OfertaDeArchivos{7, {{"a.txt", 5}, {"\xC3\xB1", 300}}},
         b({26}) + u32(7) + b({2}) + u64(5) + u16(5) + t("a.txt") + u64(300) + u16(2) + t("\xC3\xB1")},
        {"pedir archivo", Mensaje::PedirArchivo{7, 1}, b({27}) + u32(7) + b({1})},
        {"pedazo de archivo", Mensaje::PedazoDeArchivo{7, 1, b({1, 2, 3})}, b({28}) + u32(7) + b({1, 1, 2, 3}), true},
        {"archivo listo", Mensaje::ArchivoListo{7, 1, true}, b({29}) + u32(7) + b({1, 1})},
        {"pantalla extra", Mensaje::PantallaExtra{1, 1280, 800}, b({30, 1}) + u32(1280) + u32(800)},
        {"capacidades del anfitrion", Mensaje::CapacidadesDelAnfitrion{223}, b({31, 223})},
        {"ajustes de pantalla", Mensaje::AjustesDePantalla{150, BitDeAjustesDePantalla::conservarPantallas},
         b({32, 0, 150, 1})},
        {"pedido de pantalla", Mensaje::PedidoDePantalla{pedido},
         b({33, 1}) + u32(2360) + u32(1640) + b({2, 0, 120, 3}) + u16(390) + u16(844)},
        {"reacomodando", Mensaje::Reacomodando{2, true}, b({34, 2, 1})},
        {"latido", Mensaje::Latido{}, b({35})},
        {"mas capacidades del anfitrion", Mensaje::MasCapacidadesDelAnfitrion{7}, b({36, 7})},
        {"app al frente", Mensaje::AppAlFrente{{"org.ejemplo.Nube", "Nubela"}, b({0x89})},
         b({37}) + u16(16) + t("org.ejemplo.Nube") + u16(6) + t("Nubela") + b({0x89}), true},
        {"pedir apps abiertas", Mensaje::PedirAppsAbiertas{}, b({38})},
        {"apps abiertas", Mensaje::AppsAbiertas{{{"a.b", "B"}, {"", ""}}},
         b({39, 2}) + u16(3) + t("a.b") + u16(1) + t("B") + u16(0) + u16(0)},
        {"icono de app", Mensaje::IconoDeApp{"com.x", b({1, 2})}, b({40}) + u16(5) + t("com.x") + b({1, 2}), true},
        {"traer app al frente", Mensaje::TraerAppAlFrente{"com.x"}, b({41}) + t("com.x"), true},
        {"campo de texto", Mensaje::CampoDeTexto{campo},
         b({42, 1, 1}) + f32(10) + f32(20) + f32(2) + f32(18) + ceros(16) + f32(1512) + f32(982)},
        {"iniciar dictado", Mensaje::IniciarDictado{}, b({43})},
        {"resultado del dictado", Mensaje::ResultadoDelDictado{zv::ResultadoDelDictado::fallo}, b({44, 3})},
        {"distribucion del teclado", Mensaje::DistribucionDelTeclado{distribucion},
         b({45}) + u16(3) + t("ABC") + b({1}) + u16(0) + b({1, 'a', 1, 'A', 2, 0xC3, 0xA5, 2, 0xC3, 0x85})},
    };
  }();
  return lista;
}

}  // namespace zv::pruebas
