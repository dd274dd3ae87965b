# Run by CTest each time it reads the tests (see tests/PythonTests.cmake):
# adds one test per method that the Python test file lists. The variables
# RUROZI_* come from the file that includes this one.
execute_process(
    COMMAND ${RUROZI_PYTHON} -B ${RUROZI_SUITE_FILE} --list
    OUTPUT_VARIABLE ids
    ERROR_VARIABLE error
    RESULT_VARIABLE result
    TIMEOUT 60)
if(NOT result EQUAL 0)
    # The listing runs again as a test, so the suite fails with the reason
    # instead of quietly having no tests.
    add_test(${RUROZI_SUITE_LABEL}.listing ${RUROZI_PYTHON} -B ${RUROZI_SUITE_FILE} --list)
    set_tests_properties(${RUROZI_SUITE_LABEL}.listing PROPERTIES
        LABELS ${RUROZI_SUITE_LABEL}
        ENVIRONMENT "${RUROZI_SUITE_ENV}")
    return()
endif()

string(REGEX REPLACE "\n$" "" ids "${ids}")
string(REPLACE "\n" ";" ids "${ids}")
foreach(id IN LISTS ids)
    string(REGEX REPLACE "\\..*" "" class "${id}")
    set(timeout ${RUROZI_SUITE_TIMEOUT})
    list(FIND RUROZI_SUITE_CLASS_TIMEOUTS ${class} at)
    if(at GREATER_EQUAL 0)
        math(EXPR at "${at} + 1")
        list(GET RUROZI_SUITE_CLASS_TIMEOUTS ${at} timeout)
    endif()
    add_test(${RUROZI_SUITE_LABEL}.${id} ${RUROZI_PYTHON} -B ${RUROZI_SUITE_FILE} ${id})
    set_tests_properties(${RUROZI_SUITE_LABEL}.${id} PROPERTIES
        LABELS ${RUROZI_SUITE_LABEL}
        TIMEOUT ${timeout}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "${RUROZI_SUITE_ENV}")
endforeach()
