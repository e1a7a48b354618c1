<?php

declare(strict_types=1);

namespace Karvex;

use InvalidArgumentException;
use PDO;
use PDOException;
use PDOStatement;

/**
 * Token data in a database table, one row per user, for logins served by
 * many processes at once (PHP-FPM workers, several web servers).
 *
 * Every change is a conditional write: a verifying call reads the row, asks
 * the engine, and writes the new token data only if the row still holds
 * what it read. When another request got there first, it reads again and
 * judges the password against the newer token data. So two requests can
 * never both accept one password, and every failure is booked: guesses made
 * in parallel cannot stretch the failure budget.
 *
 * With a store key (brisalo.store_key_file, KARVEX_STORE_KEY_FILE or
 * /etc/karvex/store.key) every row also carries a MAC over the table, the
 * user id and the token data, computed by the extension (the key never
 * reaches PHP), and a row whose MAC is missing or wrong is refused with a
 * RowBindingException before the engine is called: token data copied from
 * another row, or spliced from another token's blocks, is never accepted,
 * and no failure is booked for it. bindAll() gives rows written before
 * binding their MACs.
 *
 * Each row also keeps its guards, with the same rules as the karvex tool
 * and the sign-in modules: its digit count (a password of another length is
 * refused unbooked), a keyed memory of the last accepted and the last wrong
 * password (Brisalo_PasswordMemo: a resent password is answered without the
 * engine and books nothing), and a meter of wrong unlocks of a locked token.
 *
 * The table is the one every Karvex front end keeps (docs/token-store.md),
 * so the karvex tool verifies, lists, rekeys and binds the same rows; a
 * table from before without the updated column is used as it is (karvex
 * store migrate adds the column).
 *
 * Works on SQLite (pdo_sqlite) and PostgreSQL (pdo_pgsql). Call it outside
 * a transaction of your own: each statement commits on its own.
 */
final class PdoTokenStore
{
    public const KARV_OK = 0;
    public const KARV_ERR_DATA = 0xF00001;
    public const KARV_ERR_REPLAY = 0xF00005;
    public const KARV_ERR_NO_MATCH = 0xF00007;
    public const KARV_ERR_LOCKED = 0xF00008;

    /** The windows that verification and unlock allow. */
    private const WINDOWS = [0, 2, 5, 10];
    /** Wrong unlocks of a locked token counted before unlock is refused. */
    private const UNLOCK_FAILURES_MAX = 10;
    /** How long the unlock meter counts: the lock's own lifetime. */
    private const UNLOCK_METER_SECONDS = 86400;
    /**
     * The columns a row keeps its guards in (digit count, unlock meter,
     * password memory), added to a table from before them on first use.
     */
    private const GUARD_COLUMNS = [
        'digits' => 'INTEGER', 'unlock_failures' => 'INTEGER', 'unlock_since' => 'BIGINT',
        'last_ok' => 'TEXT', 'last_wrong' => 'TEXT',
    ];

    private readonly string $table;
    /**
     * Which of updated and mac the table has, looked at once; null until
     * then, and while there is no table.
     *
     * @var array<string, true>|null
     */
    private ?array $columns = null;
    /** Whether a row carries a MAC; null until looked at. */
    private ?bool $boundRows = null;
    /** Whether the index of bound rows was looked for (boundIndex()). */
    private bool $boundIndexSeen = false;

    /**
     * @param string $table    the table, created on first use when missing:
     *                         user_id text primary key, token text, updated
     *                         bigint (Unix seconds of the last write), mac text
     * @param int    $attempts how often one call reads and judges again when
     *                         other requests keep changing the row
     * @param int    $digits   the digit count of rows that keep none
     */
    public function __construct(
        private readonly PDO $pdo,
        string $table = 'karvex_tokens',
        private readonly int $attempts = 32,
        private readonly int $digits = 6,
    ) {
        // The name goes into SQL text: only a plain identifier is taken.
        if (preg_match('/^[A-Za-z_][A-Za-z0-9_]{0,62}$/', $table) !== 1) {
            throw new InvalidArgumentException('table name must be a plain SQL identifier');
        }
        if ($attempts < 1) {
            throw new InvalidArgumentException('attempts must be at least 1');
        }
        self::checkDigits($digits);
        $this->table = $table;
    }

    /**
     * Enrols (or re-enrols) the user's token, which shows passwords of
     * $digits digits; the engine's code.
     */
    public function enrol(string $userId, int $version, string $serial, string $seed, int $digits = 6): int
    {
        self::checkUserId($userId);
        self::checkDigits($digits);
        // Version 1 token data keeps no replay guard and no failure budget:
        // nothing this store promises would hold for it.
        if ($version === 1) {
            throw new InvalidArgumentException(
                'version 1 token data has no replay guard and no failure budget: enrol version 2');
        }
        $token = null;
        $rc = \Brisalo_SeedEnv($version, $serial, $seed, $token);
        if ($rc !== self::KARV_OK || !is_string($token) || !self::isTokenData($token)) {
            return $rc !== self::KARV_OK ? $rc : self::KARV_ERR_DATA;
        }
        $this->withTable(function () use ($userId, $token, $digits): PDOStatement {
            $kept = $this->guardColumns() ? $digits : null;
            // A new token starts with no meter and no memory.
            $fresh = $this->guardColumns()
                ? ['digits' => $digits, 'unlock_failures' => null, 'unlock_since' => null,
                   'last_ok' => null, 'last_wrong' => null]
                : [];
            $values = ['user_id' => $userId, 'token' => $token] + $fresh
                + $this->alongside($userId, $token, $kept);
            $columns = array_keys($values);
            $updates = array_map(fn (string $c): string => "$c = excluded.$c", array_slice($columns, 1));
            return $this->execute(
                "INSERT INTO {$this->table} (" . implode(', ', $columns) . ') VALUES (:'
                . implode(', :', $columns) . ') ON CONFLICT (user_id) DO UPDATE SET '
                . implode(', ', $updates),
                self::parameters($values));
        });
        return self::KARV_OK;
    }

    /**
     * Verifies a password: 0 when accepted, else the engine's code. The
     * password last accepted is answered KARV_ERR_REPLAY and the last wrong
     * one, within its 30 seconds, KARV_ERR_NO_MATCH, without asking the
     * engine or booking a failure: resent forms and retrying clients spend
     * no guesses.
     */
    public function verify(string $userId, string $password, int $window = 2): int
    {
        self::checkWindow($window);
        return $this->change($userId, $password, false,
            static function (string $token, ?string &$out) use ($window, $password): int {
                return \Brisalo_VerifyPwd($token, $window, $password, $out);
            });
    }

    /** Finds a drifting token's clock or counter from a current password. */
    public function sync(string $userId, string $password): int
    {
        return $this->change($userId, $password, false,
            static function (string $token, ?string &$out) use ($password): int {
                return \Brisalo_SyncTime($token, $password, $out);
            });
    }

    /**
     * Lifts a lock with a valid password: a help-desk action. Wrong unlocks
     * of a locked token are counted; after ten, unlock answers
     * KARV_ERR_LOCKED without asking the engine until the lock has run its
     * day or `karvex unlock --reset` clears the count.
     */
    public function unlock(string $userId, string $password, int $window = 10): int
    {
        self::checkWindow($window);
        return $this->change($userId, $password, true,
            static function (string $token, ?string &$out) use ($window, $password): int {
                return \Brisalo_UnLocked($token, $window, $password, $out);
            });
    }

    /**
     * Read, judge, write if unchanged; again while other requests win. What
     * is not a new guess is answered before the engine and books nothing:
     * a password of another length, the password last accepted, the last
     * wrong one within its 30 seconds, an unlock past its meter.
     *
     * @param callable(string, ?string&): int $engine
     */
    private function change(string $userId, string $password, bool $unlock, callable $engine): int
    {
        self::checkUserId($userId);
        if ($password === '') {
            throw new InvalidArgumentException('empty password');
        }
        $now = time();
        $accepted = \Brisalo_PasswordMemo($userId, $password);
        $wrong = \Brisalo_PasswordMemo($userId, $password, $now);
        for ($attempt = 0; $attempt < $this->attempts; $attempt++) {
            $row = $this->read($userId);
            if ($row === null) {
                throw new InvalidArgumentException('no token enrolled for this user');
            }
            $stored = $row['token'];
            // A CHAR(n) column pads with spaces, and a text with a space would
            // reach the engine as a parameter text: hand over the token alone.
            $token = trim($stored);
            $this->checkBinding($userId, $token, $row['digits'], $row['mac']);
            if (!self::isTokenData($token)) {
                return self::KARV_ERR_DATA;
            }
            // The engine takes any 5 to 8 digits as that many digits of the
            // code: a token is held to its own count, unbooked.
            $digits = $row['digits'] ?? $this->digits;
            if (strlen($password) !== $digits) {
                throw new InvalidArgumentException("the password must have $digits digits");
            }
            if ($accepted !== null && $row['last_ok'] !== null && hash_equals($row['last_ok'], $accepted)) {
                return self::KARV_ERR_REPLAY;
            }
            if ($wrong !== null && $row['last_wrong'] !== null && hash_equals($row['last_wrong'], $wrong)) {
                return self::KARV_ERR_NO_MATCH;
            }
            // The meter's count, forgotten once the lock it counted for is over.
            $meter = $row['unlock_failures'] > 0 && $now < $row['unlock_since'] + self::UNLOCK_METER_SECONDS
                ? $row['unlock_failures'] : 0;
            if ($unlock && $meter >= self::UNLOCK_FAILURES_MAX) {
                return self::KARV_ERR_LOCKED;
            }
            $out = null;
            $rc = $engine($token, $out);
            if ($rc === self::KARV_ERR_DATA || !is_string($out) || !self::isTokenData($out)) {
                return $rc;
            }
            $guard = ['unlock_failures' => $meter, 'unlock_since' => $meter > 0 ? $row['unlock_since'] : 0,
                      'last_ok' => $row['last_ok'], 'last_wrong' => $row['last_wrong']];
            if ($rc === self::KARV_OK) {
                $guard = ['unlock_failures' => 0, 'unlock_since' => 0, 'last_ok' => $accepted,
                          'last_wrong' => null];
            } elseif ($rc === self::KARV_ERR_NO_MATCH || $rc === 1
                || ($unlock && $rc === self::KARV_ERR_LOCKED)) {
                $guard['last_wrong'] = $wrong;
                // A wrong unlock of a locked token books nothing in the
                // engine: the meter counts it. (The engine cannot say
                // whether the token was locked before; an unlock that
                // locks it with its own failure is counted too.)
                if ($unlock && $rc === self::KARV_ERR_LOCKED) {
                    $guard['unlock_since'] = $meter > 0 ? $row['unlock_since'] : $now;
                    $guard['unlock_failures'] = $meter + 1;
                }
            }
            if ($out === $token && $guard === self::guardOf($row)) {
                return $rc;  // nothing to store
            }
            if ($this->writeIfUnchanged($userId, $row, $out, $guard)) {
                return $rc;
            }
            // Another request changed the row since we read it: its outcome
            // (an accepted password, a booked failure, a counted unlock)
            // must count for ours.
        }
        throw new StoreConflictException(sprintf(
            'token data of one user changed %d times while it was being verified; nothing stored',
            $this->attempts));
    }

    /**
     * The part of a row that change() rewrites besides the token data.
     *
     * @param array<string, mixed> $row
     * @return array{unlock_failures: int, unlock_since: int, last_ok: ?string, last_wrong: ?string}
     */
    private static function guardOf(array $row): array
    {
        return ['unlock_failures' => $row['unlock_failures'], 'unlock_since' => $row['unlock_since'],
                'last_ok' => $row['last_ok'], 'last_wrong' => $row['last_wrong']];
    }

    /**
     * Gives every row without a MAC its MAC: for switching binding on, so
     * only while no row of the table is bound (once rows are bound, one
     * without a MAC may be a copy of another user's token data: bindRows()
     * binds rows named after a check). Rows whose MAC is wrong stay
     * refused. Returns how many rows were bound.
     */
    public function bindAll(): int
    {
        $this->requireStoreKey();
        if ($this->holdsBoundRows()) {
            throw new StoreException('the table holds bound rows: a row without a MAC there may be a copy'
                . " of another user's token data; bindRows() binds the rows named once checked");
        }
        return $this->bind(null);
    }

    /**
     * Gives the named users' rows their MAC when they have none (rows
     * checked by the operator). Returns how many rows were bound.
     *
     * @param list<string> $userIds
     */
    public function bindRows(array $userIds): int
    {
        $this->requireStoreKey();
        foreach ($userIds as $userId) {
            self::checkUserId($userId);
        }
        return $userIds === [] ? 0 : $this->bind($userIds);
    }

    private function requireStoreKey(): void
    {
        if (\Brisalo_RowMac($this->table, '', '') === null) {
            throw new StoreException('no store key: rows cannot be bound');
        }
    }

    /** @param list<string>|null $userIds the rows to bind; null: every row without a MAC */
    private function bind(?array $userIds): int
    {
        $this->withTable(fn () => $this->execute("SELECT 1 FROM {$this->table} WHERE 1 = 0", []));
        $this->macColumn();  // a table from before binding gets its column here
        $digits = $this->guardColumns() ? 'digits' : 'NULL AS digits';
        $named = $userIds === null ? '' : ' AND user_id IN ('
            . implode(', ', array_map(fn (int $i): string => ":u$i", array_keys($userIds))) . ')';
        $rows = $this->execute(
            "SELECT user_id, token, $digits FROM {$this->table} WHERE mac IS NULL$named",
            $userIds === null ? [] : array_combine(
                array_map(fn (int $i): string => ":u$i", array_keys($userIds)), $userIds),
        )->fetchAll(PDO::FETCH_NUM);
        $bound = 0;
        foreach ($rows as [$userId, $token, $count]) {
            $bound += $this->execute(
                "UPDATE {$this->table} SET mac = :mac WHERE user_id = :id AND token = :token
                 AND mac IS NULL",
                [':mac' => $this->mac($userId, trim($token), $count === null ? null : (int) $count),
                 ':id' => $userId, ':token' => $token],
            )->rowCount();
        }
        return $bound;
    }

    /**
     * Whether a row of the table carries a MAC, looked at once: a table of
     * bound rows takes no unbound row.
     */
    private function holdsBoundRows(): bool
    {
        if ($this->boundRows === null) {
            $this->boundRows = false;
            if ($this->macColumn()) {
                $this->boundIndex();
                $this->boundRows = $this->execute(
                    "SELECT 1 FROM {$this->table} WHERE mac IS NOT NULL LIMIT 1", [])->fetchColumn() !== false;
            }
        }
        return $this->boundRows;
    }

    /**
     * The row's token column, MAC and guards (nulls and zeros where the
     * table keeps none), or null when the user has no row.
     *
     * @return array{token: string, mac: ?string, digits: ?int, unlock_failures: int,
     *               unlock_since: int, last_ok: ?string, last_wrong: ?string}|null
     */
    private function read(string $userId): ?array
    {
        $mac = $this->macColumn() ? 'mac' : 'NULL AS mac';
        $guards = implode(', ', array_map(
            fn (string $c): string => $this->guardColumns() ? $c : "NULL AS $c",
            array_keys(self::GUARD_COLUMNS)));
        $statement = $this->withTable(fn () => $this->execute(
            "SELECT token, $mac, $guards FROM {$this->table} WHERE user_id = :id", [':id' => $userId]));
        $row = $statement->fetch(PDO::FETCH_ASSOC);
        // An open cursor would keep SQLite's read lock and block writers.
        $statement->closeCursor();
        if ($row === false || $row['token'] === null) {
            return null;
        }
        if (!is_string($row['token'])) {
            throw new StoreException('token column does not hold text');
        }
        $text = fn (mixed $v): ?string => is_string($v) ? trim($v) : null;
        $digits = $row['digits'] === null ? null : (int) $row['digits'];
        return [
            'token' => $row['token'],
            'mac' => $text($row['mac']),
            // A count the engine does not know leaves the default; a bound
            // row's MAC, which covers it, then fails.
            'digits' => $digits !== null && $digits >= 5 && $digits <= 8 ? $digits : null,
            'unlock_failures' => (int) ($row['unlock_failures'] ?? 0),
            'unlock_since' => (int) ($row['unlock_since'] ?? 0),
            'last_ok' => $text($row['last_ok']),
            'last_wrong' => $text($row['last_wrong']),
        ];
    }

    /**
     * The conditional write: the new token data and guards, only if the row
     * still holds the token data and unlock count that were read (a wrong
     * unlock may leave the token data as it was).
     *
     * @param array<string, mixed> $row
     * @param array{unlock_failures: int, unlock_since: int, last_ok: ?string, last_wrong: ?string} $guard
     */
    private function writeIfUnchanged(string $userId, array $row, string $new, array $guard): bool
    {
        $alongside = $this->alongside($userId, $new, $row['digits']);
        $condition = '';
        if ($this->guardColumns()) {
            // Zero is kept as NULL, as the store library keeps it.
            $alongside += ['unlock_failures' => $guard['unlock_failures'] ?: null,
                           'unlock_since' => $guard['unlock_since'] ?: null,
                           'last_ok' => $guard['last_ok'], 'last_wrong' => $guard['last_wrong']];
            $condition = ' AND COALESCE(unlock_failures, 0) = CAST(:old_unlock_failures AS BIGINT)';
            $alongside['old_unlock_failures'] = $row['unlock_failures'];
        }
        $set = implode('', array_map(fn (string $c): string => ", $c = :$c",
            array_diff(array_keys($alongside), ['old_unlock_failures'])));
        return $this->execute(
            "UPDATE {$this->table} SET token = :token$set WHERE user_id = :user_id AND token = :old$condition",
            self::parameters(['token' => $new] + $alongside + ['user_id' => $userId, 'old' => $row['token']]),
        )->rowCount() === 1;
    }

    /**
     * What is written with a row's token data, in the columns the table has:
     * the time (updated) and the MAC, which covers the row's digit count.
     *
     * @return array<string, int|string|null>
     */
    private function alongside(string $userId, string $token, ?int $digits): array
    {
        $values = [];
        if ($this->updatedColumn()) {
            $values['updated'] = time();
        }
        if ($this->macColumn()) {
            $values['mac'] = $this->mac($userId, $token, $digits);
            // Fail closed: an unbound row among bound ones is what a copied
            // row looks like.
            if ($values['mac'] === null && $this->holdsBoundRows()) {
                throw new StoreException("the table {$this->table} holds bound rows, but this host has no"
                    . ' store key: it writes no row there (set brisalo.store_key_file)');
            }
        }
        return $values;
    }

    /**
     * @param array<string, int|string|null> $values
     * @return array<string, int|string|null> the same, keyed as named parameters
     */
    private static function parameters(array $values): array
    {
        return array_combine(array_map(fn (string $c): string => ":$c", array_keys($values)), $values);
    }

    /** The row's MAC under the store key, or null when rows are not bound. */
    private function mac(string $userId, string $token, ?int $digits): ?string
    {
        return \Brisalo_RowMac($this->table, $userId, $token, $digits);
    }

    private function checkBinding(string $userId, string $token, ?int $digits, ?string $storedMac): void
    {
        $expected = $this->mac($userId, $token, $digits);
        if ($expected === null) {
            return;
        }
        if ($storedMac === null && $this->holdsBoundRows()) {
            $message = 'the row of user ' . json_encode($userId) . ' has no MAC in a table of bound rows:'
                . ' possible tampering (token data copied from another row); refused';
            error_log("Karvex: $message");
            throw new RowBindingException("$message (once checked, bindRows() binds it)");
        }
        if ($storedMac === null) {
            throw new RowBindingException(
                'the row of this user has no MAC: written before rows were bound (bindAll() binds them)');
        }
        if (!hash_equals($expected, $storedMac)) {
            throw new RowBindingException(
                'the row of this user fails its MAC: copied from another row or altered; refused');
        }
    }

    /**
     * Whether the table has a mac column. A table from before binding gets
     * one when binding is on.
     */
    private function macColumn(): bool
    {
        $columns = $this->columns();
        if ($columns !== null && !isset($columns['mac'])
            && \Brisalo_RowMac($this->table, '', '') !== null) {
            try {
                $this->pdo->exec("ALTER TABLE {$this->table} ADD COLUMN mac TEXT");
            } catch (PDOException) {
                // Another process added it first.
            }
            $this->columns = null;
            $columns = $this->columns();
            if (!isset($columns['mac'])) {
                throw new StoreException('cannot add the mac column that row binding needs');
            }
            $this->boundIndex();
        }
        return isset($columns['mac']);
    }

    /**
     * Whether the table has an updated column. A table from before it is
     * used as it is: the column is simply not written.
     */
    private function updatedColumn(): bool
    {
        return isset($this->columns()['updated']);
    }

    /**
     * Whether the table keeps the guard columns (digit count, unlock meter,
     * password memory). A table from before them gets them here.
     */
    private function guardColumns(): bool
    {
        $columns = $this->columns();
        if ($columns === null) {
            return false;
        }
        $missing = array_diff_key(self::GUARD_COLUMNS, $columns);
        if ($missing !== []) {
            foreach ($missing as $column => $type) {
                try {
                    $this->pdo->exec("ALTER TABLE {$this->table} ADD COLUMN $column $type");
                } catch (PDOException) {
                    // Another process added it first.
                }
            }
            $this->columns = null;
            if (array_diff_key(self::GUARD_COLUMNS, $this->columns() ?? []) !== []) {
                throw new StoreException('cannot add the columns that guard each row');
            }
        }
        return true;
    }

    /**
     * Which of the columns that not every table has (updated, mac, guards) the
     * table has; null while there is no table (it is made with every column
     * on first use). One query for a current table, whatever is asked.
     *
     * @return array<string, true>|null
     */
    private function columns(): ?array
    {
        if ($this->columns === null) {
            $this->warnIfReadableByOthers();
            $optional = ['updated', 'mac', ...array_keys(self::GUARD_COLUMNS)];
            $probe = fn (string $columns): bool =>
                $this->probe("SELECT $columns FROM {$this->table} WHERE 1 = 0");
            if ($probe(implode(', ', $optional))) {
                $this->columns = array_fill_keys($optional, true);
            } elseif ($this->tableExists()) {
                $this->columns = array_fill_keys(array_filter($optional, $probe), true);
            }
        }
        return $this->columns;
    }

    /**
     * Warns once per file and process when the SQLite file holding the
     * token data can be read by other accounts: the token data is sealed,
     * but the password memory and the failure counts are not for them.
     */
    private function warnIfReadableByOthers(): void
    {
        static $warned = [];
        if ($this->pdo->getAttribute(PDO::ATTR_DRIVER_NAME) !== 'sqlite') {
            return;
        }
        $statement = $this->pdo->query('PRAGMA database_list');
        $file = $statement === false ? '' : (string) ($statement->fetch(PDO::FETCH_ASSOC)['file'] ?? '');
        $statement === false || $statement->closeCursor();
        if ($file === '' || isset($warned[$file])) {
            return;
        }
        clearstatcache(true, $file);
        $mode = @fileperms($file);
        if ($mode !== false && ($mode & 0o004) !== 0) {
            $warned[$file] = true;
            trigger_error(sprintf('Karvex: the token store %s is readable by other accounts (mode %o):'
                . ' chmod o-r it, and create it with a umask of 007', $file, $mode & 0o777), E_USER_WARNING);
        }
    }

    private function probe(string $sql): bool
    {
        try {
            return $this->pdo->query($sql) !== false;
        } catch (PDOException) {
            return false;
        }
    }

    /**
     * Runs a statement; when it fails and the table was missing (made now
     * by this call or by a concurrent one), runs it once more.
     *
     * @param callable(): PDOStatement $statement
     */
    private function withTable(callable $statement): PDOStatement
    {
        try {
            return $statement();
        } catch (PDOException|StoreException $first) {
            if (!$this->ensureTable()) {
                throw $first;
            }
            return $statement();
        }
    }

    /** Creates the table when it is missing; true when it exists now. */
    private function ensureTable(): bool
    {
        if ($this->tableExists()) {
            return true;
        }
        try {
            $this->pdo->exec("CREATE TABLE IF NOT EXISTS {$this->table} (
                user_id TEXT PRIMARY KEY, token TEXT NOT NULL, updated BIGINT, mac TEXT, "
                . implode(', ', array_map(fn (string $c, string $t): string => "$c $t",
                    array_keys(self::GUARD_COLUMNS), self::GUARD_COLUMNS)) . ')');
        } catch (PDOException) {
            // Two processes creating it at once: one of them may lose the
            // race on PostgreSQL's catalogue; the table is there all the same.
        }
        if (!$this->tableExists()) {
            return false;
        }
        $this->boundIndex();
        return true;
    }

    /**
     * Makes the table's index of bound rows ({table}_bound, WHERE mac IS
     * NOT NULL) when the catalogue shows none, once per store object, so
     * that whether a row is bound is answered from an index that is empty
     * while none is, not by reading the table. Not made on every use:
     * CREATE INDEX locks the table. A role that may not make it (not the
     * table's owner), or that loses the race to another process, carries
     * on without.
     */
    private function boundIndex(): void
    {
        if ($this->boundIndexSeen) {
            return;
        }
        $index = "{$this->table}_bound";
        // Names resolved as the statements resolve them (search_path, case
        // folded); only the table's owner may index it.
        $found = $this->pdo->getAttribute(PDO::ATTR_DRIVER_NAME) === 'pgsql'
            ? "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = c.oid
                   AND i.indexrelid = to_regclass(:index)), pg_catalog.pg_has_role(c.relowner, 'USAGE')
               FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(:table)"
            : 'SELECT EXISTS (SELECT 1 FROM pragma_index_list(:table) WHERE name = :index COLLATE NOCASE), 1';
        $statement = $this->execute($found, [':table' => $this->table, ':index' => $index]);
        [$present, $ours] = $statement->fetch(PDO::FETCH_NUM) ?: [false, false];
        $statement->closeCursor();
        if (!$present && $ours) {
            try {
                $this->pdo->exec("CREATE INDEX $index ON {$this->table} (user_id) WHERE mac IS NOT NULL");
            } catch (PDOException) {
                // Made by another process meanwhile, or not ours to make.
            }
        }
        $this->boundIndexSeen = true;
    }

    private function tableExists(): bool
    {
        return $this->probe("SELECT 1 FROM {$this->table} WHERE 1 = 0");
    }

    /** @param array<string, int|string|null> $parameters */
    private function execute(string $sql, array $parameters): PDOStatement
    {
        $statement = $this->pdo->prepare($sql);
        if ($statement === false || !$statement->execute($parameters)) {
            $info = $statement === false ? $this->pdo->errorInfo() : $statement->errorInfo();
            throw new StoreException('token store statement failed: ' . ($info[2] ?? 'unknown error'));
        }
        return $statement;
    }

    private static function checkWindow(int $window): void
    {
        if (!in_array($window, self::WINDOWS, true)) {
            throw new InvalidArgumentException('window must be 0, 2, 5 or 10');
        }
    }

    private static function checkDigits(int $digits): void
    {
        if ($digits < 5 || $digits > 8) {
            throw new InvalidArgumentException('digits must be 5 to 8');
        }
    }

    private static function checkUserId(string $userId): void
    {
        if ($userId === '' || str_contains($userId, "\0")) {
            throw new InvalidArgumentException('user id must be a non-empty text without NUL bytes');
        }
    }

    /** Sealed token data: Base64 text of the lengths the engine writes. */
    private static function isTokenData(string $text): bool
    {
        return preg_match('~^[A-Za-z0-9+/]{200,1020}={0,2}$~D', $text) === 1;
    }
}
