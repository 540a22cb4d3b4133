# Third-party libraries, found once for the whole tree. Each becomes an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED)
find_package(Protobuf REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# lua-cjson and lpeg: static archives for Lua 5.1, linked against LuaJIT. Their .pc files would
# pull in PUC Lua, so they are found by file name.
find_library(LUA_CJSON_LIB NAMES liblua5.1-cjson.a REQUIRED)
find_library(LUA_LPEG_LIB NAMES liblua5.1-lpeg.a REQUIRED)
add_library(tamlo_lua_modules INTERFACE)
target_link_libraries(tamlo_lua_modules INTERFACE ${LUA_CJSON_LIB} ${LUA_LPEG_LIB} PkgConfig::LUAJIT)

# Header-only stb (stb_image).
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(tamlo_stb INTERFACE)
target_include_directories(tamlo_stb INTERFACE ${STB_INCLUDE_DIR})

pkg_check_modules(SDL2 QUIET IMPORTED_TARGET sdl2 SDL2_image SDL2_ttf SDL2_mixer)
