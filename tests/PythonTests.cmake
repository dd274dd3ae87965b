# End-to-end: the client and demo server programs with standard Modbus tools
# (mbpoll, socat) and Debian's pymodbus, all on loopback. Debian's Python
# modules are seen only by its own interpreter, whatever python3 comes first
# on PATH. A test whose tools are missing exits 77 and shows as skipped.
set(RUROZI_E2E_PYTHON /usr/bin/python3)
if(EXISTS ${RUROZI_E2E_PYTHON})
    set(RUROZI_E2E_CASES
        BuiltInDevice 90
        ExternalDevice 60
        ByteStream 240
        Refusals 90)
    while(RUROZI_E2E_CASES)
        list(POP_FRONT RUROZI_E2E_CASES case timeout)
        add_test(NAME e2e_${case}
            COMMAND ${RUROZI_E2E_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_tunnel.py ${case})
        set_tests_properties(e2e_${case} PROPERTIES
            LABELS e2e
            TIMEOUT ${timeout}
            SKIP_RETURN_CODE 77
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;RUROZI_CLIENT_BIN=$<TARGET_FILE:rurozi-client>;RUROZI_DEMO_SERVER_BIN=$<TARGET_FILE:rurozi-demo-server>")
    endwhile()
else()
    message(STATUS "End-to-end tests left out: ${RUROZI_E2E_PYTHON} not found")
endif()

# Faults injected into the real client and demo server processes, and a
# soak of the tunnel, driven from Python (tests/faults/); each scenario is a
# test of its own. RUROZI_SOAK_SECONDS sets the soak's length (3600 for the
# long run by hand).
set(RUROZI_FAULT_SCENARIOS
    TunnelFaults.test_server_killed_mid_transfer
    TunnelFaults.test_po_killed_mid_transfer
    TunnelFaults.test_device_closes_while_data_flows
    TunnelFaults.test_local_port_taken
    MisbehavingServers.test_server_accepts_and_never_speaks
    MisbehavingServers.test_garbage_and_oversized_messages
)
set(RUROZI_FAULT_PROGRAMS
    --client $<TARGET_FILE:rurozi-client> --server $<TARGET_FILE:rurozi-demo-server>)
foreach(scenario ${RUROZI_FAULT_SCENARIOS})
    add_test(NAME faults.${scenario}
        COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/faults/test_faults.py
            ${RUROZI_FAULT_PROGRAMS} ${scenario})
    set_tests_properties(faults.${scenario} PROPERTIES TIMEOUT 240 LABELS faults)
endforeach()

set(RUROZI_SOAK_SECONDS 150 CACHE STRING "Length of the tunnel soak test in seconds")
add_test(NAME soak
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/faults/soak.py
        ${RUROZI_FAULT_PROGRAMS} --seconds ${RUROZI_SOAK_SECONDS})
set_tests_properties(soak PROPERTIES TIMEOUT 4000 LABELS soak)
