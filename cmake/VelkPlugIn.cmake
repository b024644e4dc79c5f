# velk_add_plugin_product(<target>
#     NAME <product name> CODE <four letters> VERSION <a.b.c> LV2URI <uri> [CATEGORY <VST3 category>]
#     SOURCES <files...> [LIBRARIES <libs...>] [PRESETS <folder> PRESET_FOLDER <name>]
#     [FORMATS <VST3 and/or LV2>])
# One effect product of the plug-in shell, built as a VST3 and an LV2 plug-in
# (<target>_VST3, <target>_LV2), or only the FORMATS named. Hosts show "Velk Digital <product name>".
# The shell and the project's libraries are linked statically; their objects
# are position-independent with hidden symbols (velk_add_library), and the
# plug-in file exports only its format's entry points. The factory presets in
# PRESETS are copied into both bundles under Presets/<PRESET_FOLDER>/Presets.
set(VELK_PLUGIN_EXPORTS_VST3 GetPluginFactory ModuleEntry ModuleExit)
set(VELK_PLUGIN_EXPORTS_LV2 lv2_descriptor lv2ui_descriptor)

function(velk_add_plugin_product target)
  cmake_parse_arguments(ARG "" "NAME;CODE;VERSION;LV2URI;PRESETS;PRESET_FOLDER;CATEGORY" "SOURCES;LIBRARIES;FORMATS" ${ARGN})
  if(NOT ARG_FORMATS)
    set(ARG_FORMATS VST3 LV2)
  endif()
  string(REPLACE " " "" file_name "${ARG_NAME}")
  if(NOT ARG_CATEGORY)
    set(ARG_CATEGORY Fx)
  endif()
  string(REPLACE "|" ";" categories "${ARG_CATEGORY}")
  juce_add_plugin(${target}
    PRODUCT_NAME "${file_name}"
    PLUGIN_NAME "Velk Digital ${ARG_NAME}"
    COMPANY_NAME "Velk Digital"
    PLUGIN_MANUFACTURER_CODE Velk
    PLUGIN_CODE ${ARG_CODE}
    VERSION ${ARG_VERSION}
    FORMATS ${ARG_FORMATS}
    LV2URI "${ARG_LV2URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    VST3_CATEGORIES ${categories}
    COPY_PLUGIN_AFTER_BUILD FALSE)
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  # Debian's JUCE takes the bare product name for the URI otherwise.
  target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${ARG_LV2URI}")
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PRIVATE velk_plugin_shell ${ARG_LIBRARIES} velk_juce)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN TRUE)
  foreach(format ${ARG_FORMATS})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${format}.exports)
    list(JOIN VELK_PLUGIN_EXPORTS_${format} "; " names)
    file(WRITE ${script} "{\n  global: ${names};\n  local: *;\n};\n")
    target_link_options(${target}_${format} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL)
    set_property(TARGET ${target}_${format} APPEND PROPERTY LINK_DEPENDS ${script})
  endforeach()
  if(ARG_PRESETS)
    set(vst3 "$<GENEX_EVAL:$<TARGET_PROPERTY:${target}_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    set(lv2 "$<GENEX_EVAL:$<TARGET_PROPERTY:${target}_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_custom_command(TARGET ${target}_VST3 POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_PRESETS}
              "${vst3}/Contents/Resources/Presets/${ARG_PRESET_FOLDER}/Presets")
    add_custom_command(TARGET ${target}_LV2 POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_PRESETS} "${lv2}/Presets/${ARG_PRESET_FOLDER}/Presets")
  endif()
endfunction()
