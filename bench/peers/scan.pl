% Scanning a text: R rounds over the sentence below 8 times, joined by
% blanks (559 characters). Each round counts every occurrence of "at" with
% append/3 and an unbound prefix, which grows one element at a time on
% backtracking, and splits the text into blank-separated words, checking
% each character added to a word for a letter or digit, and counts the words
% that are all digits. The unit is one character of the text in one round.
% The text is a list of character codes.
%   swipl -O scan.pl R      prints the two counts

:- initialization(main, main).

% Occurrences of "at", left to right, each search going on after the last
% one found.
find(L, C0, C) :-
    (   append(_, [0'a, 0't|Rest], L)
    ->  C1 is C0 + 1, find(Rest, C1, C)
    ;   C = C0
    ).

alnum(C) :- C >= 0'a, C =< 0'z, !.
alnum(C) :- C >= 0'0, C =< 0'9.

digit(C) :- C >= 0'0, C =< 0'9.

% word(L, W, Rest): L is W, a blank and Rest, every character of W a letter
% or digit; fails when another character or the end comes first.
word([0' |Rest], [], Rest) :- !.
word([C|T], [C|W], Rest) :- alnum(C), word(T, W, Rest).

count_number(W, C0, C) :-
    (   W = [_|_], maplist(digit, W) -> C is C0 + 1 ; C = C0 ).

% Words up to a blank; a word that meets another character or the end of
% the text is the last one and takes the whole rest.
words(L, C0, C) :-
    (   word(L, W, Rest)
    ->  count_number(W, C0, C1), words(Rest, C1, C)
    ;   count_number(L, C0, C)
    ).

rounds(0, _, F, F, N, N) :- !.
rounds(R, Text, F0, F, N0, N) :-
    find(Text, F0, F1),
    words(Text, N0, N1),
    R1 is R - 1,
    rounds(R1, Text, F1, F, N1, N).

main :-
    current_prolog_flag(argv, [Arg|_]),
    atom_number(Arg, Rounds),
    Sentence = `the cat sat on 42 mats and 7 rats ate 1000 oats at the theatre 3 bats`,
    length(Copies, 7),
    foldl([_, T0, T]>>append(T0, [0' |Sentence], T), Copies, Sentence, Text),
    rounds(Rounds, Text, 0, Found, 0, Numbers),
    format("~d ~d~n", [Found, Numbers]).
