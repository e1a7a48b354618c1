/*
 * Where the engine's state key comes from in a PHP process, settled once at
 * module startup.
 *
 * brisalo.state_key_file (php.ini, system only) wins over the environment
 * variable KARVEX_STATE_KEY_FILE, which PHP-FPM clears in its workers;
 * without either, /etc/karvex/state.key when it exists. The
 * engine reads its key once per process: module startup makes it do so in
 * the process that loads the module (FPM's master), so every worker forked
 * from it seals under the same key, whatever its environment. The file is
 * checked by the engine's key-file reader (key_file.h): the extension
 * refuses what the karvex tool refuses, for the same reasons, and then
 * fails closed.
 */
#ifndef BRISALO_KEY_SOURCE_H
#define BRISALO_KEY_SOURCE_H

#define BRISALO_KEY_DEFAULT_TEXT "built-in default (not secret)"

/* Resolves the key file (ini_path: the ini setting, empty or NULL when
 * unset), hands it to the engine and makes the engine read it. Returns NULL
 * when a file of the operator's is in use and usable, otherwise one line
 * for the error log: the default key is in use (built in, or a line of the
 * file), or the file named and why it cannot be used. */
const char* brisalo_key_setup(const char* ini_path);

/* For phpinfo(): the key file's path, or BRISALO_KEY_DEFAULT_TEXT (or what
 * stood in the way of a path); never the key. */
const char* brisalo_key_origin(void);

/* For phpinfo(): "usable", or why token calls fail. */
const char* brisalo_key_state(void);

/* The key file the engine seals under: its path, "" for the built-in
 * default, or NULL when token calls fail (no usable key). */
const char* brisalo_key_file_in_use(void);

#endif
