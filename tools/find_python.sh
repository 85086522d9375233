#!/bin/sh
# Prints the command of a working Python of the version given (as in 3.12), or nothing.
#
#   tools/find_python.sh 3.12   ->  /usr/bin/python3.12
#
# python3.12 on the PATH serves when it runs and can make a venv. Under pyenv
# that name is a shim that answers only for the versions pyenv has selected,
# so a version that pyenv holds but has not selected is taken from its tree.
# Always exits 0: a machine without the version is not an error.
version=$1

usable() {
    "$1" -c "import sys, venv, ensurepip; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" \
        >/dev/null 2>&1
}

if usable "python$version"; then
    command -v "python$version"
elif command -v pyenv >/dev/null 2>&1; then
    prefix=$(pyenv prefix "$version" 2>/dev/null) && usable "$prefix/bin/python$version" &&
        echo "$prefix/bin/python$version"
fi
exit 0
