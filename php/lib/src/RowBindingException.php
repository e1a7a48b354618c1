<?php

declare(strict_types=1);

namespace Karvex;

/**
 * A row whose MAC is missing or wrong: token data copied from another row,
 * spliced, or written before binding. Refused before the engine is called,
 * so it is never booked as a wrong password.
 */
final class RowBindingException extends StoreException
{
}
