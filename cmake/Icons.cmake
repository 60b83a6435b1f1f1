# Application icons, all rendered at build time from the one source assets/icons/velmora.svg:
# the hicolor theme sizes (the Linux bundle), the bundle list of the configuration for the other
# platforms' packaging (icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico), and the
# default window icon, which is the theme's 32 px picture held in the executable as pixels.
# Nothing here is committed; the outputs live under <build>/icons.

set(VELMORA_ICON_SOURCE "${CMAKE_SOURCE_DIR}/assets/icons/velmora.svg")
set(VELMORA_ICON_NAME velmora)
set(VELMORA_ICON_SIZES 16 32 48 64 128 256 512)
set(VELMORA_ICON_DIR "${CMAKE_BINARY_DIR}/icons")

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
# The two other platforms' containers; Debian's icnsutils and icoutils write them.
find_program(PNG2ICNS png2icns)
find_program(ICOTOOL icotool)

set(VELMORA_ICON_FILES)
foreach(size ${VELMORA_ICON_SIZES})
  set(png "${VELMORA_ICON_DIR}/hicolor/${size}x${size}/apps/${VELMORA_ICON_NAME}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELMORA_ICON_DIR}/hicolor/${size}x${size}/apps"
    COMMAND "${RSVG_CONVERT}" --width=${size} --height=${size} --format=png --output "${png}" "${VELMORA_ICON_SOURCE}"
    DEPENDS "${VELMORA_ICON_SOURCE}"
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  set(VELMORA_ICON_${size} "${png}")
  list(APPEND VELMORA_ICON_FILES "${png}")
endforeach()

# The configuration's bundle list: the same pictures under the names the bundlers expect.
set(bundle_pngs "32x32.png=32" "128x128.png=128" "128x128@2x.png=256")
foreach(entry ${bundle_pngs})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 size)
  add_custom_command(
    OUTPUT "${VELMORA_ICON_DIR}/${name}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${VELMORA_ICON_${size}}" "${VELMORA_ICON_DIR}/${name}"
    DEPENDS "${VELMORA_ICON_${size}}"
    VERBATIM)
  list(APPEND VELMORA_ICON_FILES "${VELMORA_ICON_DIR}/${name}")
endforeach()

if(PNG2ICNS)
  set(icns_sizes 16 32 48 128 256 512)
  set(icns_inputs)
  foreach(size ${icns_sizes})
    list(APPEND icns_inputs "${VELMORA_ICON_${size}}")
  endforeach()
  add_custom_command(
    OUTPUT "${VELMORA_ICON_DIR}/icon.icns"
    COMMAND "${PNG2ICNS}" "${VELMORA_ICON_DIR}/icon.icns" ${icns_inputs}
    DEPENDS ${icns_inputs}
    COMMENT "Writing icon.icns"
    VERBATIM)
  list(APPEND VELMORA_ICON_FILES "${VELMORA_ICON_DIR}/icon.icns")
else()
  message(STATUS "png2icns (icnsutils) not found: icons/icon.icns is not written")
endif()

if(ICOTOOL)
  # 256 px goes in as PNG, which the format allows for that size and keeps the file small.
  add_custom_command(
    OUTPUT "${VELMORA_ICON_DIR}/icon.ico"
    COMMAND "${ICOTOOL}" --create --output=${VELMORA_ICON_DIR}/icon.ico
      "${VELMORA_ICON_16}" "${VELMORA_ICON_32}" "${VELMORA_ICON_48}" "${VELMORA_ICON_64}" "${VELMORA_ICON_128}"
      --raw=${VELMORA_ICON_256}
    DEPENDS "${VELMORA_ICON_16}" "${VELMORA_ICON_32}" "${VELMORA_ICON_48}" "${VELMORA_ICON_64}"
      "${VELMORA_ICON_128}" "${VELMORA_ICON_256}"
    COMMENT "Writing icon.ico"
    VERBATIM)
  list(APPEND VELMORA_ICON_FILES "${VELMORA_ICON_DIR}/icon.ico")
else()
  message(STATUS "icotool (icoutils) not found: icons/icon.ico is not written")
endif()

add_custom_target(velmora_icons ALL DEPENDS ${VELMORA_ICON_FILES})

# The window icon is the theme's 32 px picture, so the window and the menu entry show the same one.
set(VELMORA_WINDOW_ICON_CPP "${VELMORA_GENERATED_DIR}/window_icon_generated.cpp")
add_custom_command(
  OUTPUT "${VELMORA_WINDOW_ICON_CPP}"
  COMMAND "${NODE}" "${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs" --window-icon "${VELMORA_ICON_32}"
    "${VELMORA_WINDOW_ICON_CPP}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs" "${CMAKE_SOURCE_DIR}/tools/png-rgba.mjs" "${VELMORA_ICON_32}"
  COMMENT "Embedding the window icon"
  VERBATIM)
target_sources(velmora_core PRIVATE "${VELMORA_WINDOW_ICON_CPP}")
