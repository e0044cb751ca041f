% Doubly recursive Fibonacci: fib(25) computed R times and added up; one
% call of fib/2 is the unit, 2 F(26) - 1 = 242785 calls for each fib(25).
%   swipl -O fib.pl R       prints the sum

:- initialization(main, main).

fib(N, F) :- N < 2, !, F = N.
fib(N, F) :-
    N1 is N - 1, N2 is N - 2,
    fib(N1, F1), fib(N2, F2),
    F is F1 + F2.

rounds(0, S, S) :- !.
rounds(N, S0, S) :- fib(25, F), S1 is S0 + F, N1 is N - 1, rounds(N1, S1, S).

main :-
    current_prolog_flag(argv, [Arg|_]),
    atom_number(Arg, Rounds),
    rounds(Rounds, 0, Sum),
    format("~d~n", [Sum]).
