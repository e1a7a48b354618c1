--TEST--
Brisalo: the machine-wide lock serialises engine calls across processes
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$path = brisalo_lock_dir() . '/karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock';
var_dump(file_exists($path), decoct(fileperms($path) & 0777));

function start_holder(string $path) {
    // Takes the lock with plain flock() and keeps it until told on stdin.
    $code = '$f = fopen($argv[1], "r"); flock($f, LOCK_EX); echo "held\n"; fgets(STDIN);';
    $p = proc_open([PHP_BINARY, '-n', '-r', $code, $path], [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
    echo trim(fgets($pipes[1])), "\n";
    return [$p, $pipes];
}
function start_caller() {
    $code = 'Brisalo_SeedEnv(2, "SN0001", "' . SEED_HEX . '", $t); echo "done ", strlen($t), "\n";';
    $p = proc_open([...brisalo_php(), '-r', $code],
                   [1 => ['pipe', 'w']], $pipes);
    return [$p, $pipes];
}
function ready($stream, float $seconds): bool {
    $r = [$stream]; $w = $e = null;
    return stream_select($r, $w, $e, (int)$seconds, (int)(fmod($seconds, 1) * 1e6)) > 0;
}

// While another process holds the lock, a token function waits.
[$holder, $hp] = start_holder($path);
[$caller, $cp] = start_caller();
var_dump(ready($cp[1], 1.5));
fwrite($hp[0], "go\n");
var_dump(ready($cp[1], 30));
echo trim(fgets($cp[1])), "\n";
proc_close($caller);
proc_close($holder);

// A holder killed with SIGKILL releases the lock with its descriptor.
[$holder, $hp] = start_holder($path);
proc_terminate($holder, 9);
proc_close($holder);
[$caller, $cp] = start_caller();
var_dump(ready($cp[1], 30));
echo trim(fgets($cp[1])), "\n";
proc_close($caller);
?>
--EXPECT--
bool(true)
string(3) "644"
held
bool(false)
bool(true)
done 256
held
bool(true)
done 256
