# Third-party code comes from Debian's packages (scripts/setup-debian.sh), never from the tree.

# Header-only libraries reach the cross compiler through folders that hold only that library:
# the host's /usr/include would shadow MinGW's own C headers.
set(YAU_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
foreach(lib nlohmann fmt)
  set(src /usr/include/${lib})
  if(NOT EXISTS ${src})
    message(FATAL_ERROR "${src} is missing: run scripts/setup-debian.sh as root")
  endif()
  file(MAKE_DIRECTORY ${YAU_HEADER_ONLY_DIR}/${lib})
  file(CREATE_LINK ${src} ${YAU_HEADER_ONLY_DIR}/${lib}/${lib} SYMBOLIC)
endforeach()

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${YAU_HEADER_ONLY_DIR}/nlohmann)

add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${YAU_HEADER_ONLY_DIR}/fmt)
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

# tinyxml2: Debian's source package, unpacked by the setup script, built here with the cross compiler.
set(YAU_DEPS_ROOT "/opt/yautoupdate-deps" CACHE PATH "Where the setup script unpacks Debian source packages")
file(GLOB YAU_TINYXML2_DIRS LIST_DIRECTORIES true "${YAU_DEPS_ROOT}/tinyxml2-*")
list(FILTER YAU_TINYXML2_DIRS EXCLUDE REGEX "\\.(tar|dsc)")
list(GET YAU_TINYXML2_DIRS 0 YAU_TINYXML2_DIR)
if(NOT EXISTS "${YAU_TINYXML2_DIR}/tinyxml2.cpp")
  message(FATAL_ERROR "tinyxml2 source not found under ${YAU_DEPS_ROOT}: run scripts/setup-debian.sh as root")
endif()
set(YAU_TINYXML2_INCLUDE ${CMAKE_BINARY_DIR}/tinyxml2-include)
file(MAKE_DIRECTORY ${YAU_TINYXML2_INCLUDE})
file(CREATE_LINK ${YAU_TINYXML2_DIR}/tinyxml2.h ${YAU_TINYXML2_INCLUDE}/tinyxml2.h SYMBOLIC)
add_library(tinyxml2 STATIC ${YAU_TINYXML2_DIR}/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${YAU_TINYXML2_INCLUDE})
target_compile_options(tinyxml2 PRIVATE -w)
add_library(tinyxml2::tinyxml2 ALIAS tinyxml2)

# GoogleTest from Debian's source tree, built with the cross compiler.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
