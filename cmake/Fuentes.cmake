# Test and benchmark sources share most of their headers, which take most
# of their compile time: they are compiled a few at a time, each group as
# one source (CMake's unity build), so that those headers are read once a
# group. So no two sources of one target may declare the same name in the
# same namespace, an unnamed one included.
set(ZV_FUENTES_POR_GRUPO 8 CACHE STRING "Fuentes de pruebas compiladas juntas (0: todas las de un ejecutable)")
function(zv_unir_fuentes objetivo)
  set_target_properties(${objetivo} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_FUENTES_POR_GRUPO})
  # Sources included into a group read to GCC as headers, so their own
  # anonymous-namespace types draw a linkage warning that means nothing here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${objetivo} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Source lists by folder, so that adding a file needs no edit here.
function(zv_fuentes salida carpeta)
  file(GLOB_RECURSE lista CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${carpeta}/*.cpp" "${CMAKE_SOURCE_DIR}/${carpeta}/*.c")
  set(${salida} ${lista} PARENT_SCOPE)
endfunction()

# One unit-test and one integration-test executable per library:
# pruebas/<Carpeta>/**/*Prueba.cpp      -> pruebas_<lib>_unidad       (label unidad)
# pruebas/<Carpeta>/**/*Integracion.cpp -> pruebas_<lib>_integracion  (label integracion)
# pruebas/comun/*.cpp is shared test support, linked into every test executable.
# The targets pruebas_unidad and pruebas_integracion build each class alone.
# Unit tests run as ZV_FRAGMENTOS_DE_UNIDAD shards of their executable;
# ZV_PRUEBA_POR_PROCESO=ON gives them one process each, as integration tests
# always have.
set(ZV_FRAGMENTOS_DE_UNIDAD 4 CACHE STRING "Procesos por ejecutable de pruebas de unidad")
option(ZV_PRUEBA_POR_PROCESO "Cada prueba de unidad en un proceso propio" OFF)
function(zv_pruebas biblioteca)
  if(biblioteca STREQUAL "plataforma")
    set(carpeta Plataforma)
  elseif(biblioteca STREQUAL "nucleo")
    set(carpeta Nucleo)
  else()
    set(carpeta Anfitrion)
  endif()
  file(GLOB FUENTES_COMUNES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/pruebas/comun/*.cpp")
  foreach(clase unidad integracion)
    if(clase STREQUAL "unidad")
      set(sufijo Prueba)
    else()
      set(sufijo Integracion)
    endif()
    file(GLOB_RECURSE fuentes CONFIGURE_DEPENDS
      "${CMAKE_SOURCE_DIR}/pruebas/${carpeta}/*${sufijo}.cpp")
    if(NOT fuentes)
      continue()
    endif()
    set(objetivo pruebas_${biblioteca}_${clase})
    add_executable(${objetivo} ${fuentes} ${FUENTES_COMUNES})
    zv_unir_fuentes(${objetivo})
    target_include_directories(${objetivo} PRIVATE "${CMAKE_SOURCE_DIR}/pruebas")
    target_link_libraries(${objetivo} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    if(clase STREQUAL "unidad" AND NOT ZV_PRUEBA_POR_PROCESO)
      # Unit tests reset the simulated machine themselves, so they share a
      # process: starting one process per test cost more than the tests
      # (most of all under the sanitizers). A few shards keep the cores busy.
      math(EXPR ultimo "${ZV_FRAGMENTOS_DE_UNIDAD} - 1")
      foreach(fragmento RANGE ${ultimo})
        add_test(NAME ${objetivo}/${fragmento} COMMAND ${objetivo} --gtest_brief=1)
        set_tests_properties(${objetivo}/${fragmento} PROPERTIES
          LABELS ${clase}
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${ZV_FRAGMENTOS_DE_UNIDAD};GTEST_SHARD_INDEX=${fragmento}")
      endforeach()
    else()
      gtest_discover_tests(${objetivo}
        PROPERTIES LABELS ${clase}
        DISCOVERY_TIMEOUT 120
        DISCOVERY_MODE PRE_TEST)
    endif()
    add_dependencies(pruebas_${clase} ${objetivo})
  endforeach()
endfunction()
