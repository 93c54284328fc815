# Settings shared by every target of ours.

add_library(tavrine_options INTERFACE)
target_compile_options(tavrine_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(TAVRINE_WERROR)
  target_compile_options(tavrine_options INTERFACE -Werror)
endif()
# Every const char* -> QString and QString -> QUrl conversion is written out, so encodings and
# addresses are always deliberate.
target_compile_definitions(tavrine_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_FOREACH QT_NO_KEYWORDS)
if(TAVRINE_SANITIZE)
  target_compile_options(tavrine_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavrine_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRINE_FUZZ)
  # Coverage for libFuzzer in every library; only the harnesses link its main. clang 14 cannot
  # emit coroutines with both coverage and the function-type check ("Cannot represent a
  # difference across sections"), so that one check is left out.
  target_compile_options(tavrine_options INTERFACE -fsanitize=fuzzer-no-link
    -fno-sanitize=function)
endif()

# Precompiled Qt headers keep the build on a fresh machine short.
set(TAVRINE_PCH_CORE <QtCore/QtCore> <QtNetwork/QtNetwork> <qcoro6/qcoro/qcorotask.h>
  <memory> <optional> <vector> <functional>)
set(TAVRINE_PCH_GUI ${TAVRINE_PCH_CORE} <QtGui/QtGui>)
set(TAVRINE_PCH_WIDGETS ${TAVRINE_PCH_GUI} <QtWidgets/QtWidgets>)

# A static library made of every source under the given folders.
function(tavrine_layer name)
  cmake_parse_arguments(ARG "" "PCH" "DIRS;EXCLUDE;LINK" ${ARGN})
  set(files)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h"
      "${PROJECT_SOURCE_DIR}/${dir}/*.qrc")
    list(APPEND files ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT files)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// This layer has no sources yet.\n")
    set(files "${stub}")
  endif()
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC tavrine_options ${ARG_LINK})
  target_precompile_headers(${name} PRIVATE ${TAVRINE_PCH_${ARG_PCH}})
endfunction()
