/* The SQLite work of one verification and nothing else, as the floor of a
 * process that verifies against an SQLite store: open the store, read the
 * row's token, write the row back in a transaction of its own (the store's
 * write-ahead log and synchronous setting, as the tool leaves them), close.
 * Usage: sqlite_commit STORE ROW_KEY   (exit 0 when the row was written) */
#include <sqlite3.h>
#include <stdio.h>

static int step_once(sqlite3* db, const char* sql, const char* key, int want) {
    sqlite3_stmt* statement = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) != SQLITE_OK) return 0;
    sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == want;
}

int main(int argc, char** argv) {
    sqlite3* db = NULL;
    if (argc != 3 || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
        fprintf(stderr, "usage: sqlite_commit STORE ROW_KEY (an existing store)\n");
        return 2;
    }
    sqlite3_busy_timeout(db, 30000);
    const int ok =
        step_once(db, "SELECT token FROM karvex_tokens WHERE user_id = ?1", argv[2], SQLITE_ROW) &&
        step_once(db, "UPDATE karvex_tokens SET updated = updated + 1 WHERE user_id = ?1", argv[2],
                  SQLITE_DONE) &&
        sqlite3_changes(db) == 1;
    sqlite3_close(db);
    return ok ? 0 : 1;
}
