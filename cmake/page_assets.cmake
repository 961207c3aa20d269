# The desktop page, built with npm and Vite and embedded into the program.
#
# `npm ci` runs when package-lock.json (or package.json) changed or node_modules is missing; the Vite build
# runs when a page source changed. The generator then writes page_assets.cpp: every file of page/dist
# Brotli-compressed, the script bundle's SHA-256 for the page's security policy, and the window icon.

set(ORVANE_PAGE_DIR ${CMAKE_SOURCE_DIR}/page)
find_program(NPM_EXECUTABLE npm REQUIRED)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
find_package(OpenSSL REQUIRED)

add_executable(embed_page_assets ${CMAKE_SOURCE_DIR}/tools/embed_page_assets.cpp)
target_link_libraries(embed_page_assets PRIVATE PkgConfig::BROTLI_ENC PkgConfig::GDK_PIXBUF OpenSSL::Crypto)

# The stamp lives inside node_modules, so deleting that folder brings `npm ci` back.
set(ORVANE_NPM_STAMP ${ORVANE_PAGE_DIR}/node_modules/.orvane-npm-ci.stamp)
add_custom_command(
  OUTPUT ${ORVANE_NPM_STAMP}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANE_NPM_STAMP}
  DEPENDS ${ORVANE_PAGE_DIR}/package-lock.json ${ORVANE_PAGE_DIR}/package.json
  WORKING_DIRECTORY ${ORVANE_PAGE_DIR}
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE ORVANE_PAGE_SOURCES CONFIGURE_DEPENDS
  ${ORVANE_PAGE_DIR}/src/*
  ${ORVANE_PAGE_DIR}/public/*)
list(FILTER ORVANE_PAGE_SOURCES EXCLUDE REGEX "\\.(test|spec)\\.[jt]sx?$")
file(GLOB ORVANE_PAGE_CONFIG CONFIGURE_DEPENDS
  ${ORVANE_PAGE_DIR}/index.html
  ${ORVANE_PAGE_DIR}/vite.config.*)

set(ORVANE_WINDOW_ICON ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(ORVANE_PAGE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
add_custom_command(
  OUTPUT ${ORVANE_PAGE_ASSETS_CPP}
  COMMAND ${NPM_EXECUTABLE} run build --silent
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_page_assets ${ORVANE_PAGE_DIR}/dist ${ORVANE_WINDOW_ICON} ${ORVANE_PAGE_ASSETS_CPP}
  DEPENDS ${ORVANE_NPM_STAMP} ${ORVANE_PAGE_SOURCES} ${ORVANE_PAGE_CONFIG} ${ORVANE_WINDOW_ICON} embed_page_assets
  WORKING_DIRECTORY ${ORVANE_PAGE_DIR}
  COMMENT "Building the page and embedding it"
  VERBATIM)

add_library(orvane_page_assets STATIC ${ORVANE_PAGE_ASSETS_CPP})
target_include_directories(orvane_page_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
