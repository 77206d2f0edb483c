// The driver's side of the built-in variables: what the command line and
// the environment put into them, and the walk over ARGV.
#pragma once

#include <string>

// -F: assigns the text to FS as an ordinary assignment (its side effects run).
void set_field_separator_option(const char* text);
// -Wd: DELAY_INPUT_PARSE := 1.
void set_delay_input_parse();
// NR := 0.
void reset_record_number();

// ENVIRON from the environment strings (element i = string i); a string
// "ORVEK = dirs" also sets Orvek_Path to the (non-empty) value.
void build_environ(char** envp);
// The Orvek_Path value an environment string gives, or null when it sets
// none: the string begins with "ORVEK", then optional blanks, "=", optional
// blanks and a non-empty rest.
const char* search_path_from_environment(const char* text);

// Enters the six start-up expressions in the regular-expression table
// (numbers 0 to 5).
void enter_startup_expressions();
// Sets the slots of expressions 0 to 3 to the built-in automata; slots 4
// and 5 keep what they hold (an FS given with -F lives in slot 4).
void install_builtin_automata();

// The compile-phase flag (utility files versus input files; name lookup).
void set_compile_phase(bool on);

// ARGV[0] = the program path, then every non-empty argument; ARGC = count.
void build_argv(int argc, char** argv);

// One step of the walk over ARGV: when ARGI is not 0 and names an element,
// advances ARGI past it, stores the element's value as text in `text` and
// returns true; otherwise returns false (the walk is over).
bool next_operand(std::string& text);

// Splits a command-line assignment into name and value text; false when the
// text does not have the form name=value (first character a letter or "_",
// then an "=" with optional blanks or tabs around it). The value text ends
// before its first blank or tab.
bool parse_assignment(const char* text, std::string& name, std::string& value);
