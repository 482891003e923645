/*
 * Runs the client's side of the RFB handshake against a server that follows a script, and checks
 * every byte the client sends and how the connection ends. A script is a list of steps that send
 * bytes, wait for a number of them or close; correrContra plays it and returns the bytes sent, the
 * events and the failure. The steps have to follow the protocol's order: version, security type,
 * its exchange, result, ClientInit and ServerInit. Most scripts end with the server closing, so a
 * good handshake shows as a ready event followed by a network failure. For Diffie-Hellman a step
 * computes the server's half and leaves what it decrypted in an object shared with the test.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "Nucleo/VNC/AutenticacionRFB.h"
#include "Nucleo/VNC/SaludoRFB.h"
#include "Plataforma/Cripto/Cripto.h"
#include "pruebas/Nucleo/VNC/CorridaRFB.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"

using namespace zv::pruebas;
using zv::ConexionVNC;
using zv::FallaVNC;
using Paso = ServidorDeGuion::Paso;
using Evento = ConexionVNC::Evento;

namespace {

// Joins the pieces in order into the bytes expected from the client.
Bytes concatenar(std::initializer_list<Bytes> partes) {
  Bytes r;
  for (const auto& p : partes) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The same for scripts, so that a shared beginning or end can be put around the steps of a case.
std::vector<Paso> unir(std::initializer_list<std::vector<Paso>> partes) {
  std::vector<Paso> r;
  for (const auto& p : partes) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// From ClientInit to what follows ServerInit, then the server closes.
std::vector<Paso> inicioYCierre(std::uint16_t ancho = 4, std::uint16_t alto = 2,
                                std::string_view nombre = "escritorio") {
  // The first wait is for the single byte of ClientInit. The second lets the client finish its
  // opening messages before the close, so that they are all among the bytes received.
  return {recibir(1), enviar(serverInit(ancho, alto, nombre)), recibir(bytesTrasElSaludo), cerrar()};
}

// What the client sends from ClientInit on: the byte 1, the pixel format, the encodings and a
// first request for the whole screen, which is not incremental. The size must be the one given in
// the ServerInit of the script.
Bytes fin(std::uint16_t ancho = 4, std::uint16_t alto = 2) {
  return concatenar({Bytes{1}, zv::mensajeDeFormatoDePixel(), zv::mensajeDeCodificaciones(),
                     zv::mensajeDePedirCuadro(true, ancho, alto)});
}

TEST(SaludoRFB, ContestaLaVersionQueCorresponde) {
  // The client answers with the highest version it speaks that is not above the server's: 3.5
  // falls to 3.3, while 3.889 and 4.1 get 3.8. A sign in the number is tolerated, so "+03" counts
  // as 3.
  const std::vector<std::pair<std::string, char>> casos = {
      {"RFB 003.003\n", '3'}, {"RFB 003.005\n", '3'}, {"RFB 003.007\n", '7'}, {"RFB 003.008\n", '8'},
      {"RFB 003.889\n", '8'}, {"RFB 004.001\n", '8'}, {"RFB +03.008\n", '8'},
  };
  for (const auto& [saludo, digito] : casos) {
    const auto c = correrContra({enviar(Octetos().texto(saludo)), recibir(12), cerrar()});
    EXPECT_EQ(c.enviados, versionDelCliente(digito)) << saludo;
    EXPECT_EQ(c.falla(), FallaVNC::red(cerroElServidor)) << saludo;
  }
  // Each of these is exactly 12 bytes, the length of a greeting, so they are refused for their
  // content and not for being short. The client must not answer any of them.
  for (const std::string otro : {"HTTP/1.1 200", "RFB 00x.008\n", "RFB 003.-x8\n", "RFB 003.0\xC3\xA9\n"}) {
    const auto c = correrContra({enviar(Octetos().texto(otro)), cerrar()});
    EXPECT_TRUE(c.enviados.empty()) << otro;
    EXPECT_EQ(c.falla(), FallaVNC::protocolo("no habla RFB")) << otro;
  }
}

TEST(SaludoRFB, EligeElTipoDeSeguridadSegunLoOfrecidoYLasCredenciales) {
  struct Caso {
    Bytes lista;
    std::optional<std::string> usuario, contrasena;
    std::optional<std::uint8_t> elegido;  // nothing: no byte sent
    FallaVNC falla;
  };
  // The outcome when the choice was good: the script closes right after the type byte, and the
  // client finds the connection cut.
  const auto red = FallaVNC::red(cerroElServidor);
  // The first byte of each list is the count. Type 1 wins even with credentials at hand. Between 2
  // and 30, a user name that is not empty decides for 30. An empty password counts as missing.
  // When no offered type is known, nothing is chosen and the failure carries the types offered.
  const std::vector<Caso> casos = {
      {{2, 1, 2}, "ana", "x", 1, red},
      {{2, 2, 30}, {}, "x", 2, red},
      {{2, 2, 30}, "", "x", 2, red},
      {{2, 2, 30}, "ana", "x", 30, red},
      {{1, 30}, {}, "x", 30, FallaVNC::faltaUsuario()},
      {{1, 30}, "ana", {}, 30, FallaVNC::faltaContrasena()},
      {{1, 2}, {}, {}, 2, FallaVNC::faltaContrasena()},
      {{1, 2}, {}, "", 2, FallaVNC::faltaContrasena()},
      {{2, 5, 16}, "ana", "x", std::nullopt, FallaVNC::seguridad({5, 16})},
  };
  for (const auto& c : casos) {
    // The server closes without sending a challenge or parameters. A missing user or password is
    // still what gets reported, so the client checks for them before it waits for more data.
    const auto r =
        correrContra({enviar(Octetos().texto("RFB 003.008\n")), recibir(12), enviar(c.lista), recibir(1), cerrar()},
                     c.usuario, c.contrasena);
    Bytes esperados = versionDelCliente('8');
    if (c.elegido) esperados.push_back(*c.elegido);
    EXPECT_EQ(r.enviados, esperados) << r.falla().value_or(red);
    EXPECT_EQ(r.falla(), c.falla) << int(c.elegido.value_or(0));
  }
}

TEST(SaludoRFB, ResultadoDeSeguridadPorVersion) {
  // The server's greeting and the wait for the client's 12 bytes of version, common to all the
  // scripts here.
  const auto saludo = [](std::string v) { return std::vector<Paso>{enviar(Octetos().texto(v)), recibir(12)}; };
  // Any 16 bytes serve, since these scripts count the bytes of the answer without checking them.
  const Bytes reto(16, 7);
  struct Caso {
    std::string nombre;
    std::vector<Paso> guion;
    std::optional<std::string> contrasena;
    std::optional<FallaVNC> falla;  // nothing: listo, then the server's close
  };
  // In 3.3 the server imposes the type as four bytes and the client sends no choice. Without
  // security, 3.8 still sends a result, while 3.7 and 3.3 go straight to ClientInit. A reason
  // after a rejection is read in 3.8 alone, so the "no" of the 3.7 case does not show. A reason
  // cut short, 9 bytes announced and 2 sent, gives way to a general text. After type 2 a rejection
  // is a password failure; after type 1, a protocol one.
  const std::vector<Caso> casos = {
      {"3.7 sin seguridad no lee resultado",
       unir({saludo("RFB 003.007\n"), {enviar({1, 1}), recibir(1)}, inicioYCierre()}),
       {},
       {}},
      {"3.8 sin seguridad lee resultado",
       unir({saludo("RFB 003.008\n"), {enviar({1, 1}), recibir(1), enviar({0, 0, 0, 0})}, inicioYCierre()}),
       {},
       {}},
      {"3.3 sin seguridad", unir({saludo("RFB 003.003\n"), {enviar({0, 0, 0, 1})}, inicioYCierre()}), {}, {}},
      {"3.8 rechazo con motivo",
       unir({saludo("RFB 003.008\n"), {enviar({1, 1}), recibir(1), enviar(Octetos().u32(1).u32(2).texto("no"))}}),
       {},
       FallaVNC::protocolo("no")},
      {"3.8 rechazo sin motivo legible",
       unir({saludo("RFB 003.008\n"),
             {enviar({1, 1}), recibir(1), enviar(Octetos().u32(1).u32(9).texto("no")), cerrar()}}),
       {},
       FallaVNC::protocolo("el servidor no dejó entrar")},
      {"3.8 contraseña rechazada",
       unir({saludo("RFB 003.008\n"),
             {enviar({1, 2}), recibir(1), enviar(reto), recibir(16),
              enviar(Octetos().u32(1).u32(22).texto("Authentication failure"))}}),
       "secreto1", FallaVNC::contrasena("Authentication failure")},
      {"3.8 contraseña rechazada sin motivo",
       unir({saludo("RFB 003.008\n"),
             {enviar({1, 2}), recibir(1), enviar(reto), recibir(16), enviar(Octetos().u32(1)), cerrar()}}),
       "secreto1", FallaVNC::contrasena()},
      {"3.7 contraseña rechazada",
       unir({saludo("RFB 003.007\n"),
             {enviar({1, 2}), recibir(1), enviar(reto), recibir(16), enviar(Octetos().u32(1).u32(2).texto("no"))}}),
       "secreto1", FallaVNC::contrasena()},
      {"3.3 contraseña rechazada",
       unir({saludo("RFB 003.003\n"), {enviar(Octetos().u32(2)), enviar(reto), recibir(16), enviar(Octetos().u32(1))}}),
       "secreto1", FallaVNC::contrasena()},
      {"3.3 contraseña aceptada",
       unir({saludo("RFB 003.003\n"),
             {enviar(Octetos().u32(2)), enviar(reto), recibir(16), enviar(Octetos().u32(0))},
             inicioYCierre()}),
       "secreto1",
       {}},
      {"3.3 tipo 0 con motivo",
       unir({saludo("RFB 003.003\n"), {enviar(Octetos().u32(0).u32(26).texto("Too many security failures"))}}),
       {},
       FallaVNC::protocolo("Too many security failures")},
      {"3.3 tipo desconocido",
       unir({saludo("RFB 003.003\n"), {enviar(Octetos().u32(19))}}),
       {},
       FallaVNC::seguridad({19})},
      {"3.8 lista vacía con motivo",
       unir({saludo("RFB 003.008\n"), {enviar(Octetos().u8(0).u32(5).texto("lleno"))}}),
       {},
       FallaVNC::protocolo("lleno")},
  };
  for (const auto& c : casos) {
    const auto r = correrContra(c.guion, std::nullopt, c.contrasena);
    if (c.falla) {
      EXPECT_EQ(r.falla(), *c.falla) << c.nombre;
      EXPECT_EQ(r.listo(), nullptr) << c.nombre;
    } else {
      // Success also ends in a failure, the server's close; the ready event is what tells the two
      // apart.
      EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor)) << c.nombre;
      EXPECT_NE(r.listo(), nullptr) << c.nombre;
    }
  }
}

TEST(SaludoRFB, LaRespuestaVNCVaDespuesDelTipoYAntesDelClientInit) {
  Bytes reto(16);
  // The bytes 0 to 15 are all different, so a challenge read shifted or out of order would give
  // another answer.
  for (std::size_t i = 0; i < reto.size(); ++i) reto[i] = static_cast<std::uint8_t>(i);
  const auto r = correrContra(unir({{enviar(Octetos().texto("RFB 003.008\n")), recibir(12), enviar({1, 2}), recibir(1),
                                     enviar(reto), recibir(16), enviar({0, 0, 0, 0})},
                                    inicioYCierre()}),
                              std::nullopt, "secreto1");
  // The expected answer comes from the client's own function. This test therefore proves its place
  // in the exchange and that the right challenge and password reach it, not the cipher itself.
  const auto respuesta = zv::respuestaVNC(std::span<const std::uint8_t, 16>(reto.data(), 16), "secreto1");
  EXPECT_EQ(r.enviados, concatenar({versionDelCliente('8'), {2}, Bytes(respuesta.begin(), respuesta.end()), fin()}));
}

// ---- Diffie-Hellman (type 30) ---------------------------------------------------

// The server's side, computed with OpenSSL alone: it sends its parameters,
// reads the client's answer, agrees the key and decrypts both blocks.
struct LadoDelServidor {
  Bytes modulo;
  std::uint16_t generador = 2;
  std::optional<Bytes> publica;     // the server's key as sent; computed when absent
  std::string usuario, contrasena;  // as decrypted
  // Set once a whole answer has been received and decrypted. Without it, the empty strings above
  // would not tell a missing answer from empty credentials.
  bool respondio = false;
};

// Builds the step that plays the server. The closure keeps its own reference to s, so the test can
// read the results after the run.
Paso tipo30(std::shared_ptr<LadoDelServidor> s) {
  return [s](ServidorDeGuion::Sesion& sesion) {
    // The length of the modulus rules all the others: both public keys and the shared secret take
    // exactly k bytes.
    const auto k = s->modulo.size();
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(s->modulo.data(), static_cast<int>(k), nullptr);
    BIGNUM* x = BN_new();
    // The secret exponent. It may be larger than the modulus, as with the 8-byte one, because the
    // modulus reduces the result and not the exponent.
    BN_rand(x, 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    Bytes publica = s->publica.value_or(Bytes{});
    if (!s->publica) {
      BIGNUM* g = BN_new();
      BN_set_word(g, s->generador);
      BIGNUM* y = BN_new();
      BN_mod_exp(y, g, x, p, ctx);
      publica.resize(k);
      // Pads with zeros on the left up to k bytes. Without the padding, a key that starts with a
      // zero byte would come out shorter and the client would misread the message.
      BN_bn2binpad(y, publica.data(), static_cast<int>(k));
      BN_free(g);
      BN_free(y);
    }
    sesion.enviar(Octetos().u16(s->generador).u16(static_cast<std::uint32_t>(k)).bytes(s->modulo).bytes(publica).b());
    // The answer is the 128 encrypted bytes followed by the client's public key.
    const auto r = sesion.recibir(128 + k);
    bool bien = r.size() == 128 + k;
    if (bien) {
      BIGNUM* deCliente = BN_bin2bn(r.data() + 128, static_cast<int>(k), nullptr);
      BIGNUM* secreto = BN_new();
      // The client's key raised to the server's exponent gives the same number the client gets
      // from the server's key and its own exponent.
      BN_mod_exp(secreto, deCliente, x, p, ctx);
      Bytes sec(k);
      BN_bn2binpad(secreto, sec.data(), static_cast<int>(k));
      // The hash covers the secret at its full k bytes, leading zeros included; both sides must
      // pad alike or the keys differ. Its 16 bytes are the AES-128 key.
      const auto llave = zv::plataforma::md5(sec);
      const auto plano = zv::plataforma::descifrarAes128Ecb(llave, std::span(r).first(128));
      // Each field is 64 bytes and ends at its first zero: the user at 0, the password at 64. A
      // name of 63 bytes leaves room for just that zero.
      s->usuario = reinterpret_cast<const char*>(plano.data());
      s->contrasena = reinterpret_cast<const char*>(plano.data() + 64);
      s->respondio = true;
      BN_free(deCliente);
      BN_free(secreto);
    }
    // Freed on both paths, also when the answer came short.
    BN_free(p);
    BN_free(x);
    BN_CTX_free(ctx);
    return bien;
  };
}

// Offers types 2 and 30, so the client must be given a user name that is not empty; otherwise it
// picks 2 and the exchange never matches the script.
std::vector<Paso> hastaTipo30(std::shared_ptr<LadoDelServidor> s) {
  return {enviar(Octetos().texto("RFB 003.008\n")), recibir(12), enviar({2, 2, 30}), recibir(1), tipo30(std::move(s))};
}

TEST(SaludoRFB, DiffieHellmanLlevaUsuarioYContrasenaCifrados) {
  const Bytes primo = deHex(
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
      "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
      "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
  struct Caso {
    Bytes modulo;
    std::string usuario;
  };
  // A 128-byte prime, the largest 64-bit prime and a 1024-byte odd modulus
  // (the agreement holds for any modulus).
  const std::vector<Caso> casos = {
      {primo, "ana"},
      {deHex("FFFFFFFFFFFFFFC5"), std::string(63, 'u')},
      {Bytes(1024, 0xFF), "ñandú"},
  };
  // The moduli of 8 and 1024 bytes are the smallest and largest lengths accepted; the next test
  // rejects 7 and 1025. The user of 63 bytes is the longest allowed, and "ñandú" shows that UTF-8
  // passes unchanged.
  for (const auto& c : casos) {
    auto s = std::make_shared<LadoDelServidor>();
    s->modulo = c.modulo;
    const auto r = correrContra(unir({hastaTipo30(s), {enviar({0, 0, 0, 0})}, inicioYCierre()}), c.usuario, "secreto1");
    EXPECT_TRUE(s->respondio) << c.modulo.size();
    EXPECT_EQ(s->usuario, c.usuario);
    EXPECT_EQ(s->contrasena, "secreto1");
    ASSERT_NE(r.listo(), nullptr) << c.modulo.size();
    // The version, the type byte, the two encrypted blocks, the client's key as long as the
    // modulus, and the opening messages. A key sent without its padding would make this total fall
    // short.
    EXPECT_EQ(r.enviados.size(), 12 + 1 + 128 + c.modulo.size() + fin().size());
  }
}

TEST(SaludoRFB, DiffieHellmanInutilizableFallaSinMandarNada) {
  struct Caso {
    std::string nombre;
    Bytes modulo;
    std::uint16_t generador = 2;
    std::optional<Bytes> publica;
    std::string usuario = "ana";
    FallaVNC falla;
  };
  Bytes par(16, 0xFF);
  // All ones except the last bit, which makes the modulus even.
  par.back() = 0xFE;
  Bytes dos(16, 0);
  // The number 2, a valid key for the server, so that in the cases that use it the fault lies in
  // the modulus or the generator.
  dos.back() = 2;
  // The length has to be from 8 to 1024 bytes and the modulus odd and not zero. The server's key
  // cannot be 0 nor the modulus itself, which is 0 once reduced: the shared secret would be 0 for
  // anyone. The user of 64 bytes would leave no room for the closing zero.
  const std::vector<Caso> casos = {
      {"K 7", Bytes(7, 0xFF), 2, {}, "ana", FallaVNC::protocolo("Diffie-Hellman de 7 bytes")},
      {"K 1025", Bytes(1025, 0xFF), 2, {}, "ana", FallaVNC::protocolo("Diffie-Hellman de 1025 bytes")},
      {"módulo par", par, 2, dos, "ana", FallaVNC::protocolo("Diffie-Hellman: módulo no válido")},
      {"módulo cero", Bytes(16, 0), 2, dos, "ana", FallaVNC::protocolo("Diffie-Hellman: módulo no válido")},
      {"g 1", Bytes(16, 0xFF), 1, dos, "ana", FallaVNC::protocolo("Diffie-Hellman: generador no válido")},
      {"clave 0", Bytes(16, 0xFF), 2, Bytes(16, 0), "ana",
       FallaVNC::protocolo("Diffie-Hellman: clave del servidor no válida")},
      {"clave p", Bytes(16, 0xFF), 2, Bytes(16, 0xFF), "ana",
       FallaVNC::protocolo("Diffie-Hellman: clave del servidor no válida")},
      {"usuario de 64 bytes",
       Bytes(16, 0xFF),
       2,
       {},
       std::string(64, 'u'),
       FallaVNC::protocolo("usuario o contraseña de más de 63 bytes")},
  };
  for (const auto& c : casos) {
    auto s = std::make_shared<LadoDelServidor>();
    s->modulo = c.modulo;
    s->generador = c.generador;
    s->publica = c.publica;
    // A case without a key gets one filled with 3, which is below a modulus of all ones. The long
    // user name is then the one thing wrong in its case.
    Bytes parametros = Octetos()
                           .u16(c.generador)
                           .u16(static_cast<std::uint32_t>(c.modulo.size()))
                           .bytes(c.modulo)
                           .bytes(c.publica.value_or(Bytes(c.modulo.size(), 3)));
    const auto r = correrContra(
        {enviar(Octetos().texto("RFB 003.008\n")), recibir(12), enviar({1, 30}), recibir(1), enviar(parametros)},
        c.usuario, "secreto1");
    EXPECT_EQ(r.falla(), c.falla) << c.nombre;
    // After the choice of type 30 nothing else goes out: neither the client's key nor an encrypted
    // block.
    EXPECT_EQ(r.enviados, concatenar({versionDelCliente('8'), {30}})) << c.nombre;
  }
}

// ---- ServerInit ----------------------------------------------------------------------

TEST(SaludoRFB, ServerInitFijaElTamanoYSigueConFormatoCodificacionesYPedido) {
  const auto r = correrContra(unir({saludoSinSeguridad(1920, 1080, "Mac de Ana"), {cerrar()}}));
  EXPECT_EQ(r.enviados, concatenar({versionDelCliente('8'), {1}, fin(1920, 1080)}));
  // Exactly two events, ready and then the failure; the messages sent in between give none.
  ASSERT_EQ(r.eventos.size(), 2u);
  EXPECT_EQ(r.eventos[0], Evento(Evento::Listo{"Mac de Ana", 1920, 1080}));
  EXPECT_EQ(r.falla(), FallaVNC::red(cerroElServidor));
  // The exact bytes of the pixel format and the encodings.
  EXPECT_EQ(zv::mensajeDeFormatoDePixel(),
            (Bytes{0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}));
  // The 12 in the header must match the number of entries, four bytes each: a server would
  // otherwise read the next message as encodings, or an encoding as a message.
  EXPECT_EQ(zv::mensajeDeCodificaciones(), Bytes(Octetos{2, 0, 0, 12}
                                                     .s32(7)
                                                     .s32(16)
                                                     .s32(5)
                                                     .s32(1)
                                                     .s32(0)
                                                     .s32(-239)
                                                     .s32(-223)
                                                     .s32(-24)
                                                     .s32(-250)
                                                     .u32(0xC0A1E5CE)
                                                     .s32(-313)
                                                     .s32(-312)));
  // Sizes are clamped to the 16 bits of the message instead of wrapping: 70000 becomes 65535 and
  // -3 becomes 0. With false the incremental byte is 1.
  EXPECT_EQ(zv::mensajeDePedirCuadro(false, 70000, -3), (Bytes{3, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}));

  // An empty framebuffer is fine, and so is a name that is not UTF-8.
  const auto vacio = correrContra(unir({saludoSinSeguridad(0, 0, "a\xFF"), {cerrar()}}));
  ASSERT_NE(vacio.listo(), nullptr);
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(*vacio.listo(), (Evento::Listo{"a\xEF\xBF\xBD", 0, 0}));

  // A side too large fails before anything is allocated.
  const auto enorme = correrContra({enviar(Octetos().texto("RFB 003.008\n")), recibir(12), enviar({1, 1}), recibir(1),
                                    enviar({0, 0, 0, 0}), recibir(1), enviar(serverInit(65535, 65535, "x"))});
  // At 4 bytes per pixel this screen would need about 17 GB.
  EXPECT_EQ(enorme.falla(), FallaVNC::protocolo("pantalla demasiado grande: 65535 × 65535"));
  // The size is checked before the ready event, so nobody hears of a screen that cannot be used.
  EXPECT_EQ(enorme.listo(), nullptr);
}

}  // namespace
