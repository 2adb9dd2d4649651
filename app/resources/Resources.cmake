# Resources made by the build: the artwork rendered from its SVG sources and the compiled English catalogue,
# each in a generated resource file compiled into the core library (its init name is the file's base name).
find_package(Qt5 5.15 REQUIRED COMPONENTS Svg LinguistTools)

# Pictures reached as ":/images/<name>.png", each drawn in resources/artwork/<name>.svg.
set(VANTIX_ARTWORK
    Header
    Profile ProfileActive Filament FilamentActive Settings SettingsActive Printer PrinterActive
    ThermoBg ThermoFg
    UAC
    Lock Unlock Check
    WiFiEmpty WiFiEmptyError WiFiLow WiFiLowError WiFiMedium WiFiMediumError
    WiFiHigh WiFiHighError WiFiFull WiFiFullError
    Connect1 Connect2 Connect3 Connect4)
# Pictures reached without an extension, as ":/images/<name>".
set(VANTIX_ARTWORK_BARE Connected Disconnected)

add_executable(vantix-render-artwork ${CMAKE_CURRENT_SOURCE_DIR}/resources/render-artwork.cpp)
target_link_libraries(vantix-render-artwork PRIVATE Qt5::Gui Qt5::Svg)

set(artwork_dir ${CMAKE_CURRENT_BINARY_DIR}/artwork)
set(artwork_sources)
set(artwork_outputs)
set(artwork_entries)
foreach(name ${VANTIX_ARTWORK} ${VANTIX_ARTWORK_BARE})
    list(APPEND artwork_sources ${CMAKE_CURRENT_SOURCE_DIR}/resources/artwork/${name}.svg)
    list(APPEND artwork_outputs ${artwork_dir}/${name}.png ${artwork_dir}/${name}@2x.png)
    if(name IN_LIST VANTIX_ARTWORK_BARE)
        set(alias images/${name})
        set(alias2x images/${name}@2x)
    else()
        set(alias images/${name}.png)
        set(alias2x images/${name}@2x.png)
    endif()
    # Qt finds the @2x picture next to the one asked for and uses it on high-density screens.
    string(APPEND artwork_entries "        <file alias=\"${alias}\">${name}.png</file>\n"
                                  "        <file alias=\"${alias2x}\">${name}@2x.png</file>\n")
endforeach()
file(MAKE_DIRECTORY ${artwork_dir})
add_custom_command(OUTPUT ${artwork_outputs}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
        $<TARGET_FILE:vantix-render-artwork> ${artwork_dir} ${artwork_sources}
    DEPENDS vantix-render-artwork ${artwork_sources}
    COMMENT "Rendering the artwork"
    VERBATIM)
file(WRITE ${artwork_dir}/artwork.qrc.in
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/\">\n${artwork_entries}    </qresource>\n</RCC>\n")
configure_file(${artwork_dir}/artwork.qrc.in ${artwork_dir}/artwork.qrc COPYONLY)

# The English catalogue: compiled by lrelease and reached as ":/translations/zudodod.en.qm".
set(translations_dir ${CMAKE_CURRENT_BINARY_DIR}/translations)
file(MAKE_DIRECTORY ${translations_dir})
set(catalogue_source ${CMAKE_CURRENT_SOURCE_DIR}/translations/zudodod.en.ts)
set_source_files_properties(${catalogue_source} PROPERTIES OUTPUT_LOCATION ${translations_dir})
qt5_add_translation(catalogue_outputs ${catalogue_source})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/translations.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/translations.qrc COPYONLY)

qt5_add_resources(VANTIX_GENERATED_RESOURCES ${artwork_dir}/artwork.qrc ${CMAKE_CURRENT_BINARY_DIR}/translations.qrc)
set_source_files_properties(${VANTIX_GENERATED_RESOURCES} PROPERTIES SKIP_AUTOGEN ON)
