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

    /** The windows that verification allows. */
    private const VERIFY_WINDOWS = [0, 2, 5, 10];
    private const UNLOCK_WINDOW_MAX = 60;

    private readonly string $table;
    /**
     * Which of updated and mac the table has, looked at once; null until
     * then, and while there is no table.
     *
     * @var array<string, true>|null
     */
    private ?array $columns = null;

    /**
     * @param string $table    the table, created on first use when missing:
     *                         user_id text primary key, token text, updated
     *                         bigint (Unix seconds of the last write), mac text
     * @param int    $attempts how often one call reads and judges again when
     *                         other requests keep changing the row
     */
    public function __construct(
        private readonly PDO $pdo,
        string $table = 'karvex_tokens',
        private readonly int $attempts = 32,
    ) {
        // The name goes into SQL text: only a plain identifier is taken.
        if (preg_match('/^[A-Za-z_][A-Za-z0-9_]{0,62}$/', $table) !== 1) {
            throw new InvalidArgumentException('table name must be a plain SQL identifier');
        }
        if ($attempts < 1) {
            throw new InvalidArgumentException('attempts must be at least 1');
        }
        $this->table = $table;
    }

    /** Enrols (or re-enrols) the user's token; the engine's code. */
    public function enrol(string $userId, int $version, string $serial, string $seed): int
    {
        self::checkUserId($userId);
        $token = null;
        $rc = \Brisalo_SeedEnv($version, $serial, $seed, $token);
        if ($rc !== self::KARV_OK || !is_string($token) || !self::isTokenData($token)) {
            return $rc !== self::KARV_OK ? $rc : self::KARV_ERR_DATA;
        }
        $this->withTable(function () use ($userId, $token): PDOStatement {
            $values = ['user_id' => $userId, 'token' => $token] + $this->alongside($userId, $token, null);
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

    /** Verifies a password: 0 when accepted, else the engine's code. */
    public function verify(string $userId, string $password, int $window = 2): int
    {
        if (!in_array($window, self::VERIFY_WINDOWS, true)) {
            throw new InvalidArgumentException('window must be 0, 2, 5 or 10');
        }
        return $this->change($userId, $password,
            static function (string $token, ?string &$out) use ($window, $password): int {
                return \Brisalo_VerifyPwd($token, $window, $password, $out);
            });
    }

    /** Finds a drifting token's clock or counter from a current password. */
    public function sync(string $userId, string $password): int
    {
        return $this->change($userId, $password,
            static function (string $token, ?string &$out) use ($password): int {
                return \Brisalo_SyncTime($token, $password, $out);
            });
    }

    /** Lifts a lock with a valid password. */
    public function unlock(string $userId, string $password, int $window = 10): int
    {
        if ($window < 0 || $window > self::UNLOCK_WINDOW_MAX) {
            throw new InvalidArgumentException('window must be 0 to ' . self::UNLOCK_WINDOW_MAX);
        }
        return $this->change($userId, $password,
            static function (string $token, ?string &$out) use ($window, $password): int {
                return \Brisalo_UnLocked($token, $window, $password, $out);
            });
    }

    /**
     * Read, judge, write if unchanged; again while other requests win.
     *
     * @param callable(string, ?string&): int $engine
     */
    private function change(string $userId, string $password, callable $engine): int
    {
        self::checkUserId($userId);
        if ($password === '') {
            throw new InvalidArgumentException('empty password');
        }
        for ($attempt = 0; $attempt < $this->attempts; $attempt++) {
            $row = $this->read($userId);
            if ($row === null) {
                throw new InvalidArgumentException('no token enrolled for this user');
            }
            [$stored, $storedMac, $digits] = $row;
            // A CHAR(n) column pads with spaces, and a text with a space would
            // reach the engine as a parameter text: hand over the token alone.
            $token = trim($stored);
            $this->checkBinding($userId, $token, $digits, $storedMac);
            // The engine takes any 5 to 8 digits as that many digits of the
            // code: a token enrolled with its count is held to it, unbooked.
            if ($digits !== null && strlen($password) !== $digits) {
                throw new InvalidArgumentException("the password must have $digits digits");
            }
            if (!self::isTokenData($token)) {
                return self::KARV_ERR_DATA;
            }
            $out = null;
            $rc = $engine($token, $out);
            // Nothing to store: the engine refused the data, or did not
            // rewrite it (a check failed first, or version 1 token data).
            if ($rc === self::KARV_ERR_DATA || !is_string($out) || $out === $token
                || !self::isTokenData($out)) {
                return $rc;
            }
            if ($this->writeIfUnchanged($userId, $stored, $out, $digits)) {
                return $rc;
            }
            // Another request changed the row since we read it: its outcome
            // (an accepted password, a booked failure) must count for ours.
        }
        throw new StoreConflictException(sprintf(
            'token data of one user changed %d times while it was being verified; nothing stored',
            $this->attempts));
    }

    /**
     * Gives every row without a MAC its MAC (rows written before binding was
     * turned on). Rows whose MAC is wrong stay refused. Returns how many
     * rows were bound.
     */
    public function bindAll(): int
    {
        if (\Brisalo_RowMac($this->table, '', '') === null) {
            throw new StoreException('no store key: rows cannot be bound');
        }
        $this->withTable(fn () => $this->execute("SELECT 1 FROM {$this->table} WHERE 1 = 0", []));
        $this->macColumn();  // a table from before binding gets its column here
        $digits = $this->digitsColumn() ? 'digits' : 'NULL AS digits';
        $rows = $this->execute(
            "SELECT user_id, token, $digits FROM {$this->table} WHERE mac IS NULL", [])
            ->fetchAll(PDO::FETCH_NUM);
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
     * @return array{0: string, 1: ?string, 2: ?int}|null the token column, the MAC and the
     *                                                   token's digit count
     */
    private function read(string $userId): ?array
    {
        $mac = $this->macColumn() ? 'mac' : 'NULL AS mac';
        $digits = $this->digitsColumn() ? 'digits' : 'NULL AS digits';
        $statement = $this->withTable(fn () => $this->execute(
            "SELECT token, $mac, $digits FROM {$this->table} WHERE user_id = :id", [':id' => $userId]));
        $row = $statement->fetch(PDO::FETCH_NUM);
        // An open cursor would keep SQLite's read lock and block writers.
        $statement->closeCursor();
        if ($row === false || $row[0] === null) {
            return null;
        }
        if (!is_string($row[0])) {
            throw new StoreException('token column does not hold text');
        }
        return [$row[0], is_string($row[1]) ? trim($row[1]) : null,
                $row[2] === null ? null : (int) $row[2]];
    }

    private function writeIfUnchanged(string $userId, string $old, string $new, ?int $digits): bool
    {
        $alongside = $this->alongside($userId, $new, $digits);
        $set = implode('', array_map(fn (string $c): string => ", $c = :$c", array_keys($alongside)));
        return $this->execute(
            "UPDATE {$this->table} SET token = :token$set WHERE user_id = :user_id AND token = :old",
            self::parameters(['token' => $new] + $alongside + ['user_id' => $userId, 'old' => $old]),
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

    /** Whether the table keeps each token's digit count (tables made by karvex do). */
    private function digitsColumn(): bool
    {
        return isset($this->columns()['digits']);
    }

    /**
     * Which of the columns that not every table has (updated, mac, digits) the
     * table has; null while there is no table (it is made with every column
     * on first use). One query for a current table, whatever is asked.
     *
     * @return array<string, true>|null
     */
    private function columns(): ?array
    {
        if ($this->columns === null) {
            $optional = ['updated', 'mac', 'digits'];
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
                user_id TEXT PRIMARY KEY, token TEXT NOT NULL, updated BIGINT, mac TEXT,
                digits INTEGER)");
        } catch (PDOException) {
            // Two processes creating it at once: one of them may lose the
            // race on PostgreSQL's catalogue; the table is there all the same.
        }
        return $this->tableExists();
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
