--TEST--
Brisalo_PasswordMemo: the password-memory vector the store library is checked against
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
foreach (vectors('password_memo.txt') as $i => $v) {
    $memo = output_with_key('brisalo.state_key_file', $v['StateKey'],
        'echo Brisalo_PasswordMemo($argv[1], $argv[2], isset($argv[3]) ? (int)$argv[3] : null);',
        [$v['RowKey'], $v['Password'], ...(isset($v['WrongAt']) ? [$v['WrongAt']] : [])]);
    echo "vector $i: ", $memo === $v['Memo'] ? 'matches' : "differs: '$memo' for {$v['Memo']}", "\n";
}
?>
--EXPECT--
vector 0: matches
vector 1: matches
vector 2: matches
