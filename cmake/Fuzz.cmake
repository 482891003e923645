# libFuzzer targets for the protocol decoders, built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer. Only the protocol code and
# the parts of the platform layer it stands on are compiled here.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZV_FUZZ necesita clang (use el preset fuzz)")
endif()

# libstdc++ 12 hides std::expected from clang behind the concepts feature
# macro; clang 16 implements what that header needs.
add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
                    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)

file(GLOB_RECURSE FUENTES_FUZZ_BASE CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/Plataforma/Concurrencia/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Registro/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Fundacion/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Cripto/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Teclado/*.cpp"
  "${CMAKE_SOURCE_DIR}/Nucleo/Protocolo/*.cpp")
# The pieces of the network layer that read outside input without WebRTC.
list(APPEND FUENTES_FUZZ_BASE "${CMAKE_SOURCE_DIR}/Nucleo/Red/EnlaceDeConexion.cpp"
  "${CMAKE_SOURCE_DIR}/Nucleo/Red/NombreSeguro.cpp")
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
add_library(protocolo_fuzz STATIC ${FUENTES_FUZZ_BASE})
target_include_directories(protocolo_fuzz PUBLIC ${CMAKE_SOURCE_DIR})
pkg_check_modules(XKB REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(protocolo_fuzz PUBLIC Threads::Threads OpenSSL::Crypto
  ICU::uc ICU::i18n ICU::data nlohmann_json::nlohmann_json ZLIB::ZLIB PkgConfig::UUID PkgConfig::URIPARSER
  PkgConfig::XKB PkgConfig::PLIST)

# The input injector and the simulated Mac's event system under it (with the
# pasteboard its front app pastes from, and the HID system that holds Caps
# Lock), for the target that feeds a viewer's messages to the injector.
file(GLOB_RECURSE FUENTES_FUZZ_ENTRADA CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/Plataforma/Eventos/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Servicios/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/AppKit/Portapapeles.cpp")
add_library(entrada_fuzz STATIC ${FUENTES_FUZZ_ENTRADA}
  "${CMAKE_SOURCE_DIR}/Anfitrion/Sesion/InyectorDeEntrada.cpp"
  "${CMAKE_SOURCE_DIR}/Anfitrion/Sesion/BloqueoLocal.cpp"
  "${CMAKE_SOURCE_DIR}/Anfitrion/Sesion/LiberacionEnPrincipal.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/IOKit/SistemaHID.cpp")
target_link_libraries(entrada_fuzz PUBLIC protocolo_fuzz)

# The RFB client's reader, handshake and decoders, without the connection
# object (which needs the network and video layers), and the image codecs
# they stand on (libyuv scales JPEG pictures of another size).
find_package(PNG REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_library(LIBYUV yuv REQUIRED)
file(GLOB FUENTES_FUZZ_VNC CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/Nucleo/VNC/*.cpp"
  "${CMAKE_SOURCE_DIR}/Plataforma/Imagenes/*.cpp")
list(FILTER FUENTES_FUZZ_VNC EXCLUDE REGEX "/ConexionVNC\\.cpp$")
target_sources(protocolo_fuzz PRIVATE ${FUENTES_FUZZ_VNC})
target_link_libraries(protocolo_fuzz PUBLIC PNG::PNG PkgConfig::TURBOJPEG ${LIBYUV})

file(GLOB FUENTES_OBJETIVOS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/pruebas/fuzz/*.cpp")
foreach(fuente ${FUENTES_OBJETIVOS})
  get_filename_component(nombre ${fuente} NAME_WE)
  add_executable(${nombre} ${fuente})
  target_link_libraries(${nombre} PRIVATE protocolo_fuzz)
  if(nombre STREQUAL "fuzz_inyector")
    # Its log lines go to a home of its own, as in the tests.
    target_sources(${nombre} PRIVATE "${CMAKE_SOURCE_DIR}/pruebas/comun/HogarTemporal.cpp")
    target_link_libraries(${nombre} PRIVATE entrada_fuzz)
  endif()
  target_link_options(${nombre} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
