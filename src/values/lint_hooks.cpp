/*
 * Defines the single hook table that value operations share, its pointers null from program start.
 */
#include "values/lint_hooks.h"

LintHooks g_lint_hooks;
