// The layer through which every velmora module talks to the interpreter.
//
// A module built on it reads like a plain Python module: functions with real
// signatures and the interpreter's argument errors (function.hpp), plain
// classes whose members are such functions (classes.hpp), the module set up
// as a Python module's body would set it (module.hpp), errors raised as the
// interpreter raises them (errors.hpp), the interpreter's steps on objects
// (objects.hpp, calls.hpp), context managers (context.hpp) and the test of
// whether a caller has rebound a name the module bound (rebinding.hpp).
// Handing native buffers to NumPy and pandas (arrays.hpp) and reading a
// column's texts (text_column.hpp) have headers of their own.
//
// Every module compiles this layer on its own: nothing native crosses from one
// velmora module to another, only interpreter objects.
#pragma once

#include "velmora/calls.hpp"
#include "velmora/classes.hpp"
#include "velmora/context.hpp"
#include "velmora/errors.hpp"
#include "velmora/function.hpp"
#include "velmora/module.hpp"
#include "velmora/objects.hpp"
#include "velmora/rebinding.hpp"
