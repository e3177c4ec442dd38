# The package's version, which grows with the commit it is built from, so that a package built from
# a later commit replaces an installed one: the version, then the commit's time (UTC, to the
# second, so that two commits of one day keep their order) and its hash, e.g.
# 1.0+git20261218.120233.4fc0244. Without git, or outside a clone, the plain version.
#
# snapcomber_package_version(<source folder> <version> <out variable> [<watched files variable>])
# The watched files, when asked for, are those git changes when a commit is made or checked out
# (HEAD, the branch's ref, packed refs), those of them that exist.
#
# Run as a script, it prints the version: cmake -DSOURCE=<folder> -DVERSION=<x.y> -P PackageVersion.cmake
function(snapcomber_package_version source version out)
    set(result "${version}")
    set(watched)
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                    ${GIT_EXECUTABLE} -C ${source} log -1 --format=%cd.%h --date=format-local:%Y%m%d.%H%M%S
            OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE failed ERROR_QUIET)
        if(failed EQUAL 0 AND commit MATCHES "^[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
            set(result "${version}+git${commit}")
            execute_process(
                COMMAND ${GIT_EXECUTABLE} -C ${source} rev-parse --git-path HEAD --git-path packed-refs
                        --symbolic-full-name HEAD
                OUTPUT_VARIABLE names OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            string(REPLACE "\n" ";" names "${names}")
            list(POP_BACK names branch)
            if(branch MATCHES "^refs/")
                execute_process(
                    COMMAND ${GIT_EXECUTABLE} -C ${source} rev-parse --git-path ${branch}
                    OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                list(APPEND names ${ref})
            endif()
            foreach(file IN LISTS names)
                cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source})
                # A file that is not there would configure again on every build.
                if(EXISTS ${file})
                    list(APPEND watched ${file})
                endif()
            endforeach()
        endif()
    endif()
    set(${out} "${result}" PARENT_SCOPE)
    if(ARGC GREATER 3)
        set(${ARGV3} "${watched}" PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    snapcomber_package_version("${SOURCE}" "${VERSION}" version)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
endif()
