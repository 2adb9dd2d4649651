# Deployment values compiled into VantixTool: store, bridge and support-desk endpoints, credentials.
#
# Two sets: production (the default) and development ("--devws"), which points at the stand-in
# store on loopback (tools/store/store_standin.py, whose defaults match these values). Release builds
# pass the production values on the cmake command line, e.g. -DVANTIX_CLIENT_SECRET=...
# Credentials never appear in the program as plain text: they are XOR-masked with a key derived from
# them and written into a generated header, and OrraDeployment rebuilds them at run time.

set(VANTIX_WS_URL "https://api.halcyra.example" CACHE STRING "Production web-service base URL")
set(VANTIX_BRIDGE_URL "https://bridge.halcyra.example" CACHE STRING "Production bridge endpoint URL (port 443 when none)")
set(VANTIX_SUPPORT_URL "https://support.halcyra.example" CACHE STRING "Production support-desk base URL")
set(VANTIX_COMPANY_URL "https://www.vantix.example" CACHE STRING "Company web page fetched once to warm up TLS")
set(VANTIX_CLIENT_ID "" CACHE STRING "Production web-service client identifier")
set(VANTIX_CLIENT_SECRET "" CACHE STRING "Production web-service client secret")
set(VANTIX_IDENTIFIER_KEY "" CACHE STRING "Production key of the printer-identifier scrambling")
set(VANTIX_SUPPORT_USER "" CACHE STRING "Production support-desk user name")
set(VANTIX_SUPPORT_PASSWORD "" CACHE STRING "Production support-desk password")
set(VANTIX_SUPPORT_MAILBOX "support@vantix.example" CACHE STRING "Support mailbox that reports are addressed to")

# Web pages the windows open in the browser; the same for both sets, since they are only ever shown.
# The set-up page is the store page's own set-up view (fragment "!/setup2"), so it has no value here.
set(VANTIX_STORE_PAGE "https://store.halcyra.example" CACHE STRING "Store page (main window footer)")
set(VANTIX_USER_GUIDE_PAGE "https://www.vantix.example/user-guide" CACHE STRING "User guide")
set(VANTIX_SUPPORT_PAGE "https://www.vantix.example/support" CACHE STRING "Support page")
set(VANTIX_PRIVACY_PAGE "https://www.vantix.example/privacy" CACHE STRING "Privacy policy")
set(VANTIX_FIRMWARE_HELP_PAGE "https://www.vantix.example/support/articles/firmware-update" CACHE STRING
    "Help article on firmware updates")
set(VANTIX_BROKEN_FILAMENT_PAGE "https://www.vantix.example/support/articles/broken-filament" CACHE STRING
    "Help article on broken filament")

set(VANTIX_DEV_WS_URL "https://127.0.0.1:47443" CACHE STRING "Development web-service base URL (stand-in store)")
set(VANTIX_DEV_BRIDGE_URL "https://127.0.0.1:47444" CACHE STRING "Development bridge endpoint URL")
set(VANTIX_DEV_SUPPORT_URL "https://127.0.0.1:47445" CACHE STRING "Development support-desk base URL")
set(VANTIX_DEV_CLIENT_ID "vantix-desktop-dev" CACHE STRING "Development web-service client identifier")
set(VANTIX_DEV_CLIENT_SECRET "dev-client-secret" CACHE STRING "Development web-service client secret")
set(VANTIX_DEV_IDENTIFIER_KEY "vantix-dev-key-0" CACHE STRING "Development key of the printer-identifier scrambling")
set(VANTIX_DEV_SUPPORT_USER "vantix-desktop-dev" CACHE STRING "Development support-desk user name")
set(VANTIX_DEV_SUPPORT_PASSWORD "dev-support-password" CACHE STRING "Development support-desk password")
set(VANTIX_DEV_SUPPORT_MAILBOX "support@stand-in.invalid" CACHE STRING "Development support mailbox")

if(VANTIX_CLIENT_ID STREQUAL "" OR VANTIX_CLIENT_SECRET STREQUAL "")
    message(STATUS "Deployment: no production web-service credentials given; only the development set (--devws) works")
endif()

# The mask is drawn from the values it hides, so that every build of the same sources and settings
# compiles the same bytes (reproducible packages) while different credentials get different masks.
# No zero nibbles: a zero mask byte would leave a byte of the secret as it is.
unset(VANTIX_DEPLOYMENT_MASK CACHE)
set(_vantix_mask_input "vantix-deployment-mask")
foreach(name CLIENT_ID CLIENT_SECRET IDENTIFIER_KEY SUPPORT_USER SUPPORT_PASSWORD)
    string(APPEND _vantix_mask_input "\n${VANTIX_${name}}\n${VANTIX_DEV_${name}}")
endforeach()
string(SHA256 _vantix_mask_hash "${_vantix_mask_input}")
string(SUBSTRING "${_vantix_mask_hash}" 0 32 VANTIX_DEPLOYMENT_MASK)
string(REPLACE "0" "9" VANTIX_DEPLOYMENT_MASK "${VANTIX_DEPLOYMENT_MASK}")

# A C string literal of text's bytes, each written as \xNN; XOR-ed with the hex mask when one is given.
function(_vantix_c_literal out text mask)
    string(HEX "${text}" hex)
    string(LENGTH "${hex}" hex_length)
    string(LENGTH "${mask}" mask_length)
    set(literal "")
    set(i 0)
    while(i LESS hex_length)
        string(SUBSTRING "${hex}" ${i} 2 byte)
        if(mask_length GREATER 0)
            math(EXPR k "${i} % ${mask_length}")
            string(SUBSTRING "${mask}" ${k} 2 mask_byte)
            math(EXPR value "0x${byte} ^ 0x${mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${value}" 2 -1 byte)
            string(LENGTH "${byte}" byte_length)
            if(byte_length LESS 2)
                set(byte "0${byte}")
            endif()
        endif()
        string(APPEND literal "\\x${byte}")
        math(EXPR i "${i} + 2")
    endwhile()
    set(${out} "\"${literal}\"" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "(..)" "\\\\x\\1" _vantix_mask_escaped "${VANTIX_DEPLOYMENT_MASK}")
set(VANTIX_GEN_MASK "\"${_vantix_mask_escaped}\"")
foreach(set_name PROD DEV)
    set(prefix "")
    if(set_name STREQUAL "DEV")
        set(prefix "DEV_")
    endif()
    foreach(name WS_URL BRIDGE_URL SUPPORT_URL SUPPORT_MAILBOX)
        _vantix_c_literal(VANTIX_GEN_${set_name}_${name} "${VANTIX_${prefix}${name}}" "")
    endforeach()
    foreach(name CLIENT_ID CLIENT_SECRET IDENTIFIER_KEY SUPPORT_USER SUPPORT_PASSWORD)
        _vantix_c_literal(VANTIX_GEN_${set_name}_${name} "${VANTIX_${prefix}${name}}" "${VANTIX_DEPLOYMENT_MASK}")
    endforeach()
endforeach()
_vantix_c_literal(VANTIX_GEN_PROD_COMPANY_URL "${VANTIX_COMPANY_URL}" "")
foreach(name STORE USER_GUIDE SUPPORT PRIVACY FIRMWARE_HELP BROKEN_FILAMENT)
    _vantix_c_literal(VANTIX_GEN_${name}_PAGE "${VANTIX_${name}_PAGE}" "")
endforeach()

set(VANTIX_DEPLOYMENT_INCLUDE_DIR "${CMAKE_CURRENT_BINARY_DIR}/deployment")
set(VANTIX_DEPLOYMENT_HEADER "${VANTIX_DEPLOYMENT_INCLUDE_DIR}/OrraDeploymentValues.h" CACHE INTERNAL
    "Generated header with the deployment values")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cloud/OrraDeploymentValues.h.in ${VANTIX_DEPLOYMENT_HEADER} @ONLY)

function(vantix_deployment_definitions target)
    target_include_directories(${target} PRIVATE ${VANTIX_DEPLOYMENT_INCLUDE_DIR})
endfunction()
