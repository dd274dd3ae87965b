# The real client and demo server programs driven from Python, all on
# loopback: end-to-end tests with standard Modbus tools (mbpoll, socat) and
# Debian's pymodbus (tests/e2e/), faults injected into the processes and a
# soak of the tunnel (tests/faults/). Debian's Python modules are seen only
# by its own interpreter, whatever python3 comes first on PATH.
#
# Every test method is a CTest test of its own, named <label>.<Class>.<method>.
# CTest asks each test file for its methods ("--list") whenever it reads the
# tests, so a method added to a file runs without any change here; a file
# that cannot list its methods shows as one failing test, <label>.listing.
# A test whose tools are missing exits 77 and shows as skipped.
set(RUROZI_PYTHON /usr/bin/python3)
if(NOT EXISTS ${RUROZI_PYTHON})
    message(STATUS "Python-driven tests left out: ${RUROZI_PYTHON} not found")
    return()
endif()

set(RUROZI_PYTHON_TEST_ENV
    QT_QPA_PLATFORM=offscreen
    QT_QUICK_BACKEND=software
    RUROZI_CLIENT_BIN=$<TARGET_FILE:rurozi-client>
    RUROZI_DEMO_SERVER_BIN=$<TARGET_FILE:rurozi-demo-server>)

# rurozi_python_tests(<label> <test file> <timeout> [<Class> <timeout>]...)
# registers every method of the file with the label, the timeout of its
# class if one is given, else the file's.
function(rurozi_python_tests label file timeout)
    # Named after the file as well: a label may span several files.
    get_filename_component(stem ${file} NAME_WE)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${label}_${stem}_python_tests.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT "\
set(RUROZI_PYTHON [==[${RUROZI_PYTHON}]==])
set(RUROZI_SUITE_LABEL [==[${label}]==])
set(RUROZI_SUITE_FILE [==[${CMAKE_CURRENT_SOURCE_DIR}/${file}]==])
set(RUROZI_SUITE_TIMEOUT [==[${timeout}]==])
set(RUROZI_SUITE_CLASS_TIMEOUTS [==[${ARGN}]==])
set(RUROZI_SUITE_ENV [==[${RUROZI_PYTHON_TEST_ENV}]==])
include([==[${CMAKE_CURRENT_SOURCE_DIR}/harness/add_python_tests.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

rurozi_python_tests(e2e e2e/test_tunnel.py 90
    ExternalDevice 60
    ByteStream 240)
rurozi_python_tests(e2e e2e/test_secure.py 90)
rurozi_python_tests(faults faults/test_faults.py 240)
# One test per table; each row starts a client of its own.
rurozi_python_tests(faults faults/test_hostile_peers.py 330)

# RUROZI_SOAK_SECONDS sets the soak's length (3600 for the long run by hand).
set(RUROZI_SOAK_SECONDS 150 CACHE STRING "Length of the tunnel soak test in seconds")
add_test(NAME soak
    COMMAND ${RUROZI_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/faults/soak.py
        --client $<TARGET_FILE:rurozi-client> --server $<TARGET_FILE:rurozi-demo-server>
        --seconds ${RUROZI_SOAK_SECONDS})
set_tests_properties(soak PROPERTIES
    LABELS soak
    TIMEOUT 4000
    ENVIRONMENT "${RUROZI_PYTHON_TEST_ENV}")
