# Shared build rules: every project target gets the same warnings and, on request, sanitizers.

if(VELTRANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 reports false "maybe uninitialized" warnings inside std::variant under the sanitizers.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(VELTRANE_FUZZ)
  # libFuzzer's coverage hooks and the sanitizers in every library; the fuzz targets link the
  # fuzzer itself. clang 14 cannot compile these coroutines with -fsanitize=function.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(VELTRANE_PCH "Precompile the Qt and QCoro headers of the libraries" ON)

# Headers that nearly every file of a library includes, parsed once per library instead of once
# per file. The test executables are left without: with -O2 -g their files' time goes to code
# generation, and loading a 200 MB precompiled GoogleTest + Qt header cost more than it saved.
# -DVELTRANE_PCH=OFF checks that every file still includes what it uses.
set(VELTRANE_PCH_QT
  <QByteArray> <QHash> <QJsonArray> <QJsonObject> <QJsonValue> <QList> <QObject> <QPointer>
  <QString> <QStringList> <QUrl> <QUuid>
  <qcoro/qcorotask.h>
  <algorithm> <functional> <memory> <optional> <utility>)

#   veltrane_precompile(<target> <headers...>)
function(veltrane_precompile target)
  if(VELTRANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(veltrane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELTRANE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII)
endfunction()

# One static library per folder: every .cpp beside the calling CMakeLists.txt.
#   veltrane_library(<name> DEPS <targets...>)
function(veltrane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder of headers only (interfaces) is a library all the same.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  veltrane_warnings(${name})
  # A precompiled header costs about two files' compile: below four files it does not pay.
  list(LENGTH sources count)
  if(count GREATER_EQUAL 4)
    veltrane_precompile(${name} ${VELTRANE_PCH_QT})
  endif()
endfunction()
