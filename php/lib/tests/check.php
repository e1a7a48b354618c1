<?php

declare(strict_types=1);

// A minimal check list for the store suites: prints one line per check and
// a closing "N passed, N failed" line; finish() sets the exit status.
final class Checks
{
    private int $passed = 0;
    private int $failed = 0;

    public function that(string $name, bool $ok, string $detail = ''): void
    {
        if ($ok) {
            $this->passed++;
            echo "ok - $name\n";
        } else {
            $this->failed++;
            echo "not ok - $name" . ($detail !== '' ? ": $detail" : '') . "\n";
        }
    }

    public function same(string $name, mixed $expected, mixed $actual): void
    {
        $this->that($name, $expected === $actual,
            'expected ' . var_export($expected, true) . ', got ' . var_export($actual, true));
    }

    /** @param callable(): mixed $call */
    public function throws(string $name, string $class, callable $call): void
    {
        try {
            $call();
            $this->that($name, false, "no $class thrown");
        } catch (Throwable $e) {
            $this->that($name, $e instanceof $class, get_class($e) . ': ' . $e->getMessage());
        }
    }

    public function finish(): never
    {
        echo "{$this->passed} passed, {$this->failed} failed\n";
        exit($this->failed === 0 ? 0 : 1);
    }
}

// The password an HMAC-SHA-1 token shows at a moving factor (RFC 4226).
function otp_at(string $seed, int $factor, int $digits = 6): string
{
    $mac = hash_hmac('sha1', pack('J', $factor), $seed, true);
    $offset = ord($mac[19]) & 0x0f;
    $value = unpack('N', substr($mac, $offset, 4))[1] & 0x7fffffff;
    return str_pad((string)($value % 10 ** $digits), $digits, '0', STR_PAD_LEFT);
}

const SEED = '12345678901234567890';
const SEED_HEX = '3132333435363738393031323334353637383930';
// Event-based HMAC-SHA-1, hexadecimal seed, counter 0: counters make
// passwords that do not depend on the clock.
const HOTP_PARAMS = '1 0 1 0 ' . SEED_HEX;
