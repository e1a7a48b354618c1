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
     * @param string $table    the table, created on first use when missing:
     *                         user_id text primary key, token text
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
        $this->withTable(fn () => $this->execute(
            "INSERT INTO {$this->table} (user_id, token) VALUES (:id, :token)
             ON CONFLICT (user_id) DO UPDATE SET token = excluded.token",
            [':id' => $userId, ':token' => $token],
        ));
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
            $stored = $this->read($userId);
            if ($stored === null) {
                throw new InvalidArgumentException('no token enrolled for this user');
            }
            // A CHAR(n) column pads with spaces, and a text with a space would
            // reach the engine as a parameter text: hand over the token alone.
            $token = trim($stored);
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
            if ($this->writeIfUnchanged($userId, $stored, $out)) {
                return $rc;
            }
            // Another request changed the row since we read it: its outcome
            // (an accepted password, a booked failure) must count for ours.
        }
        throw new StoreConflictException(sprintf(
            'token data of one user changed %d times while it was being verified; nothing stored',
            $this->attempts));
    }

    private function read(string $userId): ?string
    {
        $statement = $this->withTable(fn () => $this->execute(
            "SELECT token FROM {$this->table} WHERE user_id = :id", [':id' => $userId]));
        $token = $statement->fetchColumn();
        // An open cursor would keep SQLite's read lock and block writers.
        $statement->closeCursor();
        if ($token === false || $token === null) {
            return null;
        }
        if (!is_string($token)) {
            throw new StoreException('token column does not hold text');
        }
        return $token;
    }

    private function writeIfUnchanged(string $userId, string $old, string $new): bool
    {
        $statement = $this->execute(
            "UPDATE {$this->table} SET token = :new WHERE user_id = :id AND token = :old",
            [':new' => $new, ':id' => $userId, ':old' => $old]);
        return $statement->rowCount() === 1;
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
                user_id TEXT PRIMARY KEY, token TEXT NOT NULL)");
        } catch (PDOException) {
            // Two processes creating it at once: one of them may lose the
            // race on PostgreSQL's catalogue; the table is there all the same.
        }
        return $this->tableExists();
    }

    private function tableExists(): bool
    {
        try {
            $probe = $this->pdo->query("SELECT 1 FROM {$this->table} WHERE 1 = 0");
            return $probe !== false;
        } catch (PDOException) {
            return false;
        }
    }

    /** @param array<string, string> $parameters */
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
